#pragma once

#include <string>

#include "SofaWriter.h"

/** The shipped HRTF sets are time-aligned: every response starts at its onset, and the whole
    samples removed in front of it are the measurement's Data.Delay for that receiver ([M, R]).
    The fraction of a sample by which the onset lies past a whole sample stays inside the
    response, so delaying an aligned response by its Data.Delay gives back the original one
    exactly. File delays and the ITD model's delays are then interchangeable: switching between
    them changes the interaural time difference instead of adding a second one to it.
*/
namespace resources
{
    /** Where a response's direct sound starts, in samples from its first one (fractional); 0
        for a silent response. See models::onsetThresholdDb. */
    double findOnset (const float* response, int numSamples);

    /** Moves every response of the set forward to its onset (keeping models::onsetLeadSamples
        before it), fills the end with zeros, and adds the removed samples to its delay, which
        becomes one value per measurement and receiver. */
    void timeAlign (sofa::HrirSet& set);

    /** A measured SimpleFreeFieldHRIR file as it is stored (no resampling), with spherical
        source positions and the file's descriptive attributes. Throws std::runtime_error. */
    sofa::HrirSet readHrirSet (const std::string& path);
}
