#pragma once

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "engine/SofaLoaderThread.h"

/** The generated resource folder beside this test executable. */
inline juce::File resourceFolder()
{
    return juce::File (ZENTROVA_RESOURCE_FOLDER);
}

/** A file of the resource folder, opened through the engine's loader at a rate (0: the file's own). */
inline SofaLoadResult openResource (const juce::String& name, double rate = 0.0)
{
    SofaOpenSettings settings;
    settings.sampleRate = rate;
    return openSofaFile (resourceFolder().getChildFile (name).getFullPathName(), settings);
}

/** One measurement of a loaded set: its SOFA position and both responses. */
struct Measurement
{
    double azimuthDegrees;    // SOFA: positive to the left, -180..180
    double elevationDegrees;
    double distance;
    const float* left;
    const float* right;
    float delayLeft = 0.0f;   // Data.Delay in samples at the loaded rate
    float delayRight = 0.0f;
};

inline std::vector<Measurement> measurementsOf (const SofaLoadResult& loaded)
{
    const auto& hrtf = *loaded.dataSet->hrtf;
    const auto n = (size_t) hrtf.N;
    std::vector<Measurement> result;

    // The loader has turned the positions into Cartesian coordinates.
    for (size_t m = 0; m < hrtf.M; ++m)
    {
        const auto* p = hrtf.SourcePosition.values + 3 * m;
        const auto r = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);
        result.push_back ({ std::atan2 ((double) p[1], (double) p[0]) * 180.0 / juce::MathConstants<double>::pi,
                            std::asin ((double) p[2] / r) * 180.0 / juce::MathConstants<double>::pi,
                            r,
                            hrtf.DataIR.values + 2 * m * n,
                            hrtf.DataIR.values + (2 * m + 1) * n });

        const auto& delays = hrtf.DataDelay;
        const auto perMeasurement = delays.elements == 2 * hrtf.M;
        result.back().delayLeft = delays.values[perMeasurement ? 2 * m : 0];
        result.back().delayRight = delays.values[perMeasurement ? 2 * m + 1 : 1];
    }

    return result;
}
