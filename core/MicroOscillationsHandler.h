#pragma once

#include <atomic>
#include <mutex>

#include <juce_events/juce_events.h>

#include "engine/MessageLoopTimer.h"

/** Small periodic oscillations of the source direction (the "Stabilization Enhancer").

    While running, a 10 ms message-thread timer advances the phase one step per tick and
    traces a figure of eight of +-1.5 degrees: azimuth at the base rate, elevation at twice
    it. Every tick sends a change message; the processor answers it with a position update.
*/
class MicroOscillationsHandler : public juce::ChangeBroadcaster,
                                 private MessageLoopTimer
{
public:
    MicroOscillationsHandler() = default;
    ~MicroOscillationsHandler() override;

    /** Restarts the figure from phase 0 and starts ticking. [message or preparing thread] */
    void start();

    /** Stops ticking and zeroes the offsets. [message or preparing thread] */
    void stop();

    /** One step of the figure. [message thread, from the timer] */
    void tick();

    bool isRunning() const noexcept { return isTimerRunning(); }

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
    void timerCallback() override;

    // A restart from the preparing thread must not be undone by a tick in flight.
    std::mutex stepLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicroOscillationsHandler)
};
