#pragma once

#include <functional>

/** The answer of a SOFA lookup: a pair of head-related impulse responses and their delays.

    The arrays belong to the SofaHandler that answered and are rewritten by its next lookup, so a
    caller copies what it needs before it looks up again on the same handler.
*/
struct SofaFilter
{
    int filterLength = 1;      // samples in each impulse response
    double azimuth = 0.0;      // radians, 0 ahead, positive to the right
    double elevation = 0.0;    // radians, positive up
    double distance = 1.0;     // metres
    float* irLeft = nullptr;
    float* irRight = nullptr;
    float delayLeft = 0.0f;    // the file's Data.Delay, used by the owners as samples
    float delayRight = 0.0f;
};

/** Called on the message thread when a load has finished, with its filter length (0 when it failed). */
using SofaLoadedCallback = std::function<void (int filterLength)>;
