#pragma once

#include <cmath>

/** A level in dB as a linear gain: 10^(dB/20) above -100 dB, else silence.
    Computed in single precision so every caller gets the same bits. */
inline float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}
