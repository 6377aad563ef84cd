#include "MicroOscillationsHandler.h"

#include <cmath>

MicroOscillationsHandler::~MicroOscillationsHandler()
{
    stopTimer();
}

void MicroOscillationsHandler::start()
{
    const std::lock_guard<std::mutex> lock (stepLock);
    azimuthOffset = 0.0;
    elevationOffset = 0.0;
    phase = 0.0;
    startTimer (tickIntervalMs);
}

void MicroOscillationsHandler::stop()
{
    const std::lock_guard<std::mutex> lock (stepLock);
    stopTimer();
    azimuthOffset = 0.0;
    elevationOffset = 0.0;
    phase = 0.0;
}

void MicroOscillationsHandler::tick()
{
    {
        const std::lock_guard<std::mutex> lock (stepLock);
        const auto newPhase = phaseStep + phase.load();
        phase = newPhase;
        azimuthOffset = std::sin (newPhase) * azimuthAmplitude;
        elevationOffset = std::sin (2.0 * newPhase) * elevationAmplitude;
    }

    sendChangeMessage();
}

void MicroOscillationsHandler::timerCallback()
{
    tick();
}
