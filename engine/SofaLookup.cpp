#include "SofaLookup.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    float distanceBetween (const float* a, const float* b) noexcept
    {
        const auto dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt ((dx * dx + dy * dy) + dz * dz);
    }
}

// The weights are libmysofa 1.3.1's: the inverse distance to the nearest measurement and to the
// nearer one of each opposite pair of neighbours (neither, when both are equally far), divided
// by their sum at the end. They are applied in its order and precision, and this file is built
// without contracted multiply-adds, so that the samples equal its own.
void lookUpLeftResponse (MYSOFA_EASY& set, float x, float y, float z, bool interpolate, int numSamples,
                         float* out, float& delayLeft, float& delayRight) noexcept
{
    const auto& hrtf = *set.hrtf;
    float c[3] = { x, y, z };
    numSamples = juce::jlimit (0, (int) hrtf.N, numSamples);  // the right receiver follows

    // Its search may move the position onto the measured distances, which the weights use.
    const auto nearest = mysofa_lookup (set.lookup, c);
    if (nearest < 0)
        return;

    const auto* neighbours = mysofa_neighborhood (set.neighborhood, nearest);
    const auto size = (size_t) hrtf.N * hrtf.R;
    const auto channels = (size_t) hrtf.C;
    const auto* positions = hrtf.SourcePosition.values;
    const auto* responses = hrtf.DataIR.values;
    const auto& delays = hrtf.DataDelay;
    const bool delayPerMeasurement = delays.elements > hrtf.R;

    const auto delayOf = [&] (int measurement, int receiver)
    {
        return delays.values[delayPerMeasurement ? (size_t) measurement * hrtf.R + (size_t) receiver : (size_t) receiver];
    };

    if (! interpolate)
        std::copy (positions + (size_t) nearest * channels, positions + ((size_t) nearest + 1) * channels, c);

    const auto d = distanceBetween (c, positions + (size_t) nearest * channels);
    if (std::abs ((double) d) < 1.0e-5)
    {
        std::copy (responses + (size_t) nearest * size, responses + (size_t) nearest * size + (size_t) numSamples, out);
        delayLeft = delayOf (nearest, 0);
        delayRight = delayOf (nearest, 1);
        return;
    }

    std::array<bool, 6> use {};
    std::array<float, 6> neighbourDistance { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    for (size_t pair = 0; pair < 6; pair += 2)
    {
        const auto a = neighbours[pair], b = neighbours[pair + 1];

        if (a >= 0)
            neighbourDistance[pair] = distanceBetween (c, positions + (size_t) a * channels);
        if (b >= 0)
            neighbourDistance[pair + 1] = distanceBetween (c, positions + (size_t) b * channels);

        // Two opposite neighbours at the same distance cancel out: libmysofa takes neither.
        if (a >= 0 && b >= 0)
        {
            if (std::abs ((double) (neighbourDistance[pair] - neighbourDistance[pair + 1])) >= 1.0e-5)
                use[neighbourDistance[pair] < neighbourDistance[pair + 1] ? pair : pair + 1] = true;
        }
        else if (a >= 0)
            use[pair] = true;
        else if (b >= 0)
            use[pair + 1] = true;
    }

    auto weight = 1.0f / d;
    juce::FloatVectorOperations::multiply (out, responses + (size_t) nearest * size, weight, numSamples);
    delayLeft = delayOf (nearest, 0) * weight;
    delayRight = delayOf (nearest, 1) * weight;

    for (size_t i = 0; i < 6; ++i)
    {
        if (! use[i])
            continue;

        const auto w = 1.0f / neighbourDistance[i];
        juce::FloatVectorOperations::addWithMultiply (out, responses + (size_t) neighbours[i] * size, w, numSamples);
        weight += w;

        if (delayPerMeasurement)
        {
            delayLeft += delayOf (neighbours[i], 0) * w;
            delayRight += delayOf (neighbours[i], 1) * w;
        }
    }

    weight = 1.0f / weight;
    juce::FloatVectorOperations::multiply (out, weight, numSamples);
    delayLeft *= weight;
    delayRight *= weight;
}
