#pragma once

/** Tells a host that runs ahead of the clock from one that plays in real time.

    A host that renders faster than real time without saying so (a VST2 host that answers 0 to
    the process-level question while it exports) outruns every thread that finishes by the
    clock: the change handlers run on the message thread, the SOFA loads, the convolution
    builds. Its blocks must wait for them as a declared offline host's do. A real-time host's
    must never wait.

    The measure is the audio handed over ahead of the clock: each block adds its length, the
    time between two blocks takes away (counted at drainRate times its length, so a host has
    to run clearly faster than real time to build any up). A host driven by a sound card never
    hands over more than one period before it is due, however it splits the period into blocks
    (64 samples as 3 + 61 come back to back) and however late a callback was; one that renders
    as fast as it can is a block ahead when its second block arrives and two when its third
    does. A block counts as ahead when what came before it is more than one and a half
    prepared blocks (plus a millisecond) ahead of the clock.

    An export is not always far ahead: Ardour's, in blocks of 64 samples, ran 1.4 to 2 times
    as fast as real time for seconds at a time, and stopped for up to 30 ms now and then, so
    the drain rate sits close above 1. A late callback leaves a debt of up to three blocks
    (and 10 ms), so that a sound card's host that catches up on its buffered periods
    afterwards stays within the limit. The time a block spends waiting for the work is not
    counted: waiting must not make an offline host look like a real-time one. The lead is
    capped a quarter of a second (at least two blocks) above the limit: an export that stops
    for up to 200 ms (on a busy machine its thread waits that long now and then) is still seen
    as one, and a host that plays in real time after an export, without preparing again as
    Ardour does, is seen as such within 1.25 s of audio.
*/
class HostPace
{
public:
    /** Starts over: nothing handed over yet. [preparing thread, no block running] */
    void prepare (double sampleRate, int maximumBlockSize) noexcept;

    /** A block of numSamples arrives at nowSeconds (any monotonic clock). Whether it came
        ahead of the clock. [audio thread] */
    bool blockArrives (int numSamples, double nowSeconds) noexcept;

    /** Whether too few blocks have come since preparing to tell: a host that renders as fast
        as it can is only seen at its third block. [audio thread] */
    bool isUndecided() const noexcept { return blocksSincePrepare < 3; }

    /** The block that arrived last waited this long for the background work. [audio thread] */
    void blockWaited (double seconds) noexcept;

    /** How much faster than the clock the measure drains the lead. */
    static constexpr double drainRate = 1.2;

    /** How far above the limit the lead may build up, at least (two blocks if longer). */
    static constexpr double stallSeconds = 0.25;

private:
    double rate = 0.0;
    double limitSeconds = 0.0, capSeconds = 0.0, debtSeconds = 0.0;
    double leadSeconds = 0.0;
    double lastArrival = -1.0;
    double pendingBlockSeconds = 0.0;  // the last block's length, counted once the next one comes
    int blocksSincePrepare = 0;
};
