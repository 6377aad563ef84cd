#pragma once

#include <atomic>

#include <juce_events/juce_events.h>

/** Small periodic oscillations of the source direction (the "Stabilization Enhancer").

    While running, the figure advances one step per 10 ms of audio processed and traces a figure
    of eight of +-1.5 degrees: azimuth at the base rate, elevation at twice it. It counts
    samples, not the wall clock, so a render that runs faster than real time oscillates as
    often per second of audio as playback does, and every offline run renders the same samples.
    The audio thread advances it; whoever computes the source position reads the offsets.
*/
class MicroOscillationsHandler
{
public:
    MicroOscillationsHandler() = default;

    /** Restarts the figure from phase 0; it advances with the blocks from now on.
        [message or preparing thread] */
    void start();

    /** Stops the figure and zeroes the offsets. [message or preparing thread] */
    void stop();

    /** Counts numSamples of audio at sampleRate; whether a step of the figure passed, so that
        the source position must be sent again. Wait-free. [audio thread] */
    bool advance (int numSamples, double sampleRate) noexcept;

    /** One step of the figure. [audio thread, or a test in its place] */
    void tick() noexcept;

    bool isRunning() const noexcept { return running.load(); }

    const int tickIntervalMs = 10;
    const double azimuthAmplitude = 1.5;   // degrees
    const double elevationAmplitude = 1.5; // degrees

    // Degrees, read by whichever thread computes the source position.
    std::atomic<double> azimuthOffset { 0.0 };
    std::atomic<double> elevationOffset { 0.0 };
    std::atomic<double> phase { 0.0 };

    // pi / 30 in single precision, widened: the step the figure has always used.
    const double phaseStep = (double) (3.1415927410125732f / 30.0f);

private:
    std::atomic<bool> running { false };
    std::atomic<bool> restartPending { false };  // the audio thread starts its count over
    double samplesSinceStep = 0.0;               // [audio thread]

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicroOscillationsHandler)
};
