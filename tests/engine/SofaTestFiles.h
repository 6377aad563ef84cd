#pragma once

#include "tools/sofa/SofaWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** A folder of SOFA files written at test time, with a space and a non-ASCII letter in its path.
    Each fixture has its own folder: tests run as parallel processes, and one's clean-up must not
    take another's files away. */
class SofaTestFiles
{
public:
    SofaTestFiles()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (juce::String::fromUTF8 ("zentrova sofa ä ") + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~SofaTestFiles() { folder.deleteRecursively(); }

    /** Measurements every 30 degrees of azimuth at elevations 0, 30 and -30 (in that order), 1 m
        away. Each response starts with id * 100 + measurement (left) and its negative (right),
        then decays, so a lookup shows which file and which measurement answered: SOFA azimuth
        30 at elevation 0 gives id * 100 + 1, azimuth 0 at elevation 30 gives id * 100 + 12. */
    static sofa::HrirSet gridSet (double sampleRate, float id, int numSamples = 32)
    {
        sofa::HrirSet set;
        set.sampleRate = sampleRate;
        set.numSamples = numSamples;

        for (const int elevation : { 0, 30, -30 })
        {
            for (int azimuth = 0; azimuth < 360; azimuth += 30)
            {
                const auto m = (float) set.numMeasurements++;
                set.sourcePositions.insert (set.sourcePositions.end(), { (double) azimuth, (double) elevation, 1.0 });

                for (int receiver = 0; receiver < 2; ++receiver)
                    for (int k = 0; k < numSamples; ++k)
                        set.impulseResponses.push_back ((receiver == 0 ? 1.0f : -1.0f) * (id * 100.0f + m) / (float) (1 + k));
            }
        }

        return set;
    }

    juce::String write (const juce::String& name, const sofa::HrirSet& set) const
    {
        const auto path = folder.getChildFile (name).getFullPathName();
        EXPECT_EQ (sofa::writeSimpleFreeFieldHrir (path.toStdString(), set), "") << name;
        return path;
    }

    juce::String writeBytes (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (name);
        // The framework deletes a file given no bytes; an empty file is made on its own.
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file.getFullPathName();
    }

    const juce::File folder;
};

/** The Debian package's KEMAR set (44.1 kHz, 710 directions at 1.4 m). */
inline juce::String kemarPath()
{
    return "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
}
