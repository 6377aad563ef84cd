#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Reading and writing RIFF WAVE files for the test host.

    Reads 8/16/24/32-bit integer PCM and 32/64-bit float data (also inside the extensible
    format header), and refuses anything that is not such a file, including one whose data
    ends before the length its header announces: a test host that quietly pads a cut file
    with silence would hide the very faults it is there to show.
*/
namespace WavIo
{
    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    /** Throws HostError with a one-line reason when the file cannot be used. */
    Audio read (const juce::File& file);

    /** Writes 32-bit IEEE float samples. Throws HostError when the file cannot be written. */
    void writeFloat (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate);
}
