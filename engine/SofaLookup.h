#pragma once

#include <mysofa.h>

/** libmysofa's lookup of a position (SOFA's Cartesian frame, metres) for the first numSamples
    of the left receiver only, with the samples and delays mysofa_getfilter_float (interpolate)
    or mysofa_getfilter_float_nointerp would give.

    Those interpolate both receivers' whole responses, where a room needs part of the left one:
    the nearest measurement and its neighbours come from libmysofa's own search, and only the
    weighing is done here. numSamples is limited to the data set's N. Writes nothing when the
    search finds no measurement.
*/
void lookUpLeftResponse (MYSOFA_EASY& set, float x, float y, float z, bool interpolate, int numSamples,
                         float* out, float& delayLeft, float& delayRight) noexcept;
