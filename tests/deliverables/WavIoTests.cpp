// zentrova-host reads and writes WAV files itself; what it reads must be what the framework's
// own WAV reader sees, sample for sample, and what it writes must read back unchanged.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "WavIo.h"

namespace
{
    // Seed 99 makes every call return the same samples; nextFloat gives 0 to under 1, so 2x−1
    // times 0.9 keeps each sample from −0.9 up to under 0.9, below full scale.
    juce::AudioBuffer<float> testSignal (int numChannels, int numFrames)
    {
        juce::AudioBuffer<float> signal (numChannels, numFrames);
        juce::Random random (99);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (ch, i, 0.9f * (2.0f * random.nextFloat() - 1.0f));

        return signal;
    }

    // The framework's own WAV reader is the reference. If the file cannot be parsed, the reader is
    // null and an empty buffer comes back, which then fails the channel-count check against any
    // real signal.
    juce::AudioBuffer<float> readWithFramework (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> samples;

        if (reader != nullptr)
        {
            samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
        }

        return samples;
    }

    // Equality is exact, with no tolerance. An ASSERT in a void helper returns only from the
    // helper, so the first mismatching frame stops the comparison but the calling test goes on.
    void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", frame " << i;
    }

    // The parameter is the bit depth passed to the framework's writer; each case writes into its
    // own temporary .wav file.
    class WavIoFormats : public testing::TestWithParam<int>
    {
    protected:
        juce::TemporaryFile file { ".wav" };
    };
}

TEST_P (WavIoFormats, ReadsWhatTheFrameworkReads)
{
    const auto bits = GetParam();

    {
        juce::WavAudioFormat wav;
        // The writer is scoped to this block so it is destroyed, and the file finished, before
        // either reader opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.getFile().createOutputStream().release(), 48000.0, 2, bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (testSignal (2, 1001), 0, 1001);
    }

    // Compared with the framework's reading rather than with testSignal, because at 8, 16 or 24
    // bits the stored values are quantised and no longer equal the float input.
    const auto audio = WavIo::read (file.getFile());
    EXPECT_EQ (audio.sampleRate, 48000.0);
    expectSameSamples (audio.samples, readWithFramework (file.getFile()));
}

INSTANTIATE_TEST_SUITE_P (BitDepths, WavIoFormats, testing::Values (8, 16, 24, 32));

// WavIo's own float writer must give back the original samples exactly, through WavIo::read and
// the framework reader alike.
TEST (WavIo, FloatFilesReadBackUnchanged)
{
    juce::TemporaryFile file (".wav");
    const auto signal = testSignal (2, 777);

    WavIo::writeFloat (file.getFile(), signal, 96000.0);

    const auto audio = WavIo::read (file.getFile());
    EXPECT_EQ (audio.sampleRate, 96000.0);
    expectSameSamples (audio.samples, signal);
    expectSameSamples (readWithFramework (file.getFile()), signal);
}
