/*
 * Steps a small oscillation of the source direction as blocks of audio are counted; start and stop
 * reset the shared atomic state, while advance, on the audio thread, decides when tick moves the
 * figure.
 */
#include "MicroOscillationsHandler.h"

#include <cmath>

void MicroOscillationsHandler::start()
{
    azimuthOffset = 0.0;
    elevationOffset = 0.0;
    phase = 0.0;
    restartPending = true;
    running = true;
}

void MicroOscillationsHandler::stop()
{
    running = false;
    azimuthOffset = 0.0;
    elevationOffset = 0.0;
    phase = 0.0;
}

bool MicroOscillationsHandler::advance (int numSamples, double sampleRate) noexcept
{
    if (! running.load() || sampleRate <= 0.0)
        return false;

    // The sample count belongs to the audio thread alone, so a restart asked for elsewhere only
    // flags it and is applied here.
    if (restartPending.exchange (false))
        samplesSinceStep = 0.0;

    const auto samplesPerStep = sampleRate * tickIntervalMs / 1000.0;
    samplesSinceStep += numSamples;
    bool stepped = false;

    // At 48 kHz a step is 480 samples: a 1024-sample block runs two ticks and carries 64 samples
    // into the next block.
    while (samplesSinceStep >= samplesPerStep)
    {
        samplesSinceStep -= samplesPerStep;
        tick();
        stepped = true;
    }

    return stepped;
}

void MicroOscillationsHandler::tick() noexcept
{
    const auto newPhase = phaseStep + phase.load();
    phase = newPhase;
    azimuthOffset = std::sin (newPhase) * azimuthAmplitude;
    elevationOffset = std::sin (2.0 * newPhase) * elevationAmplitude;
}
