/*
 * Loads a SOFA HRIR file through libmysofa into a sofa::HrirSet and time-aligns its responses.
 * findOnset finds the fractional sample where a response first reaches a threshold relative to its
 * peak. timeAlign cuts leading samples before that onset, keeping a fixed lead, and adds the
 * number of cut samples to each response's delay, so the arrival time is preserved.
 */
#include "HrtfAlignment.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <mysofa.h>

#include "ModelParameters.h"

namespace resources
{
    double findOnset (const float* response, int numSamples)
    {
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (response[i]));

        // An all-zero response reports an onset at 0.
        if (peak <= 0.0f)
            return 0.0;

        // A threshold of -20 dB, for instance, would be one tenth of the peak.
        const auto threshold = (double) peak * std::pow (10.0, models::onsetThresholdDb / 20.0);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = (double) std::abs (response[i]);

            if (level < threshold)
                continue;

            if (i == 0)
                return 0.0;

            // Between the last sample below the threshold and the first at or above it.
            const auto before = (double) std::abs (response[i - 1]);
            // Linear interpolation: a threshold of 0.3 between 0.2 at sample 4 and 0.6 at sample 5
            // gives 4.25.
            return (i - 1) + (threshold - before) / (level - before);
        }

        return 0.0;
    }

    void timeAlign (sofa::HrirSet& set)
    {
        const auto m = (size_t) set.numMeasurements;
        const auto r = (size_t) set.numReceivers;
        const auto n = (size_t) set.numSamples;

        // Whatever delays the set had, per measurement and receiver.
        std::vector<float> delays (m * r, 0.0f);
        for (size_t i = 0; i < m * r; ++i)
            delays[i] = set.delays.size() == m * r ? set.delays[i] : set.delays.size() == r ? set.delays[i % r] : 0.0f;

        std::vector<float> shifted (n);

        for (size_t i = 0; i < m * r; ++i)
        {
            auto* response = set.impulseResponses.data() + i * n;
            const auto onset = findOnset (response, (int) n);
            // An onset of 37.6 with a lead of 8 removes 29 samples. The result never goes below
            // zero.
            const auto removed = (size_t) std::max (0, (int) std::floor (onset) - models::onsetLeadSamples);

            std::fill (shifted.begin(), shifted.end(), 0.0f);
            // The response moves left by removed samples, and the zeroed tail of shifted keeps its
            // length at n.
            std::copy (response + removed, response + n, shifted.begin());
            std::copy (shifted.begin(), shifted.end(), response);

            delays[i] += (float) removed;
        }

        // After this, delays always hold one entry per measurement and receiver.
        set.delays = std::move (delays);
    }

    sofa::HrirSet readHrirSet (const std::string& path)
    {
        int error = 0;
        // The deleter frees the libmysofa handle on every path, including the throws below.
        std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> hrtf (mysofa_load (path.c_str(), &error), mysofa_free);

        if (hrtf == nullptr || error != MYSOFA_OK)
            throw std::runtime_error ("cannot read " + path + " (libmysofa error " + std::to_string (error) + ")");

        // At least one sampling-rate element is needed, because values[0] is read below.
        if (mysofa_check (hrtf.get()) != MYSOFA_OK || hrtf->DataSamplingRate.elements < 1)
            throw std::runtime_error (path + " is no SimpleFreeFieldHRIR file");

        // Spherical positions: azimuth and elevation in degrees, distance in metres.
        mysofa_tospherical (hrtf.get());

        sofa::HrirSet set;
        set.sampleRate = hrtf->DataSamplingRate.values[0];
        set.numMeasurements = (int) hrtf->M;
        set.numReceivers = (int) hrtf->R;
        set.numSamples = (int) hrtf->N;
        // Flat copies; the impulse responses hold numSamples per measurement and receiver, which
        // timeAlign relies on.
        set.sourcePositions.assign (hrtf->SourcePosition.values, hrtf->SourcePosition.values + hrtf->SourcePosition.elements);
        set.impulseResponses.assign (hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements);
        set.delays.assign (hrtf->DataDelay.values, hrtf->DataDelay.values + hrtf->DataDelay.elements);

        // The measurement keeps the date it was made; DateModified becomes the build's.
        for (auto* name : { "Title", "DatabaseName", "ListenerShortName", "AuthorContact", "Organization",
                            "License", "References", "Comment", "History", "Origin", "DateCreated" })
            if (const auto* value = mysofa_getAttribute (hrtf->attributes, const_cast<char*> (name)))
                set.attributes[name] = value;

        return set;
    }
}
