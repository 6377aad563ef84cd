/*
 * Reads RIFF WAVE files into a float sample buffer and writes float buffers back as 32-bit IEEE
 * float WAV files. read loads the whole file into memory, walks its chunks with ChunkReader's
 * little-endian accessors, keeps the last format and data chunks it meets, then validates the
 * format and converts each interleaved sample through readSample. writeFloat builds the complete
 * file in a memory stream (RIFF header, an 18-byte format chunk, a fact chunk, then the data)
 * before replacing the target file in one call. Every failure is raised as a HostError that
 * carries the file's path.
 */
#include "WavIo.h"

#include "HostedPlugin.h"

namespace
{
    // Format tags and the extensible header's layout: Microsoft's RIFF WAVE format description
    // (mmreg.h / "Multiple channel audio data and WAVE files").
    constexpr int formatPcm = 1;
    constexpr int formatFloat = 3;
    constexpr int formatExtensible = 0xfffe;

    // The accessors do no bounds checks of their own; read checks each chunk header and chunk size
    // against size before it reads any field.
    struct ChunkReader
    {
        const juce::uint8* data;
        size_t size;

        // Bytes are assembled low byte first, so the bytes 0x34 0x12 give 0x1234.
        juce::uint16 u16 (size_t at) const { return (juce::uint16) (data[at] | (data[at + 1] << 8)); }
        juce::uint32 u32 (size_t at) const { return (juce::uint32) u16 (at) | ((juce::uint32) u16 (at + 2) << 16); }
        bool hasId (size_t at, const char* id) const { return std::memcmp (data + at, id, 4) == 0; }
    };

    float readSample (const juce::uint8* p, int format, int bits)
    {
        if (format == formatFloat)
        {
            if (bits == 32)
            {
                float value;
                const auto raw = juce::ByteOrder::littleEndianInt (p);
                std::memcpy (&value, &raw, sizeof (value));
                return value;
            }

            double value;
            const auto raw = juce::ByteOrder::littleEndianInt64 (p);
            std::memcpy (&value, &raw, sizeof (value));
            return (float) value;
        }

        switch (bits)
        {
            // 8-bit PCM is unsigned with 128 as silence, so 0 maps to -1.0 and 255 to about 0.992.
            case 8:  return ((float) p[0] - 128.0f) / 128.0f;
            // 16-bit PCM is signed: -32768 maps to -1.0 and 32767 to just under 1.0.
            case 16: return (float) (juce::int16) juce::ByteOrder::littleEndianShort (p) / 32768.0f;
            case 24: return (float) juce::ByteOrder::littleEndian24Bit (p) / 8388608.0f;
            // Only 32-bit PCM reaches here, because read rejects every other width first; dividing
            // in double keeps 2^31 exact.
            default: return (float) ((double) (juce::int32) juce::ByteOrder::littleEndianInt (p) / 2147483648.0);
        }
    }

    [[noreturn]] void fail (const juce::File& file, const juce::String& reason)
    {
        throw HostError (file.getFullPathName() + ": " + reason);
    }
}

//==============================================================================
WavIo::Audio WavIo::read (const juce::File& file)
{
    if (! file.existsAsFile())
        fail (file, "no such file");

    juce::MemoryBlock contents;

    if (! file.loadFileAsData (contents))
        fail (file, "cannot be read");

    const ChunkReader in { static_cast<const juce::uint8*> (contents.getData()), contents.getSize() };

    if (in.size < 12 || ! in.hasId (0, "RIFF") || ! in.hasId (8, "WAVE"))
        fail (file, "not a WAV file (no RIFF/WAVE header)");

    int format = 0, numChannels = 0, bits = 0, blockAlign = 0;
    juce::uint32 sampleRate = 0;
    const juce::uint8* sampleData = nullptr;
    size_t sampleBytes = 0;

    // Each pass consumes one chunk: an 8-byte header (four-character ID and little-endian size),
    // then its body plus any padding.
    for (size_t pos = 12; pos < in.size;)
    {
        if (in.size - pos < 8)
            fail (file, "truncated inside a chunk header");

        const auto chunkSize = (size_t) in.u32 (pos + 4);
        const auto body = pos + 8;

        // Comparing against the bytes that remain, rather than adding to pos, avoids overflow when
        // a chunk announces a huge size.
        if (chunkSize > in.size - body)
            fail (file, "truncated: a chunk announces " + juce::String ((juce::int64) chunkSize)
                          + " bytes but only " + juce::String ((juce::int64) (in.size - body)) + " follow");

        if (in.hasId (pos, "fmt "))
        {
            if (chunkSize < 16)
                fail (file, "format chunk too short");

            format = in.u16 (body);
            numChannels = in.u16 (body + 2);
            sampleRate = in.u32 (body + 4);
            blockAlign = in.u16 (body + 12);
            bits = in.u16 (body + 14);

            if (format == formatExtensible)
            {
                if (chunkSize < 40)
                    fail (file, "extensible format chunk too short");

                // The sub-format GUID begins with the ordinary format tag, so extensible PCM
                // becomes 1 and extensible float becomes 3 for the checks below.
                format = in.u16 (body + 24); // first two bytes of the sub-format GUID
            }
        }
        else if (in.hasId (pos, "data"))
        {
            sampleData = in.data + body;
            sampleBytes = chunkSize;
        }

        // RIFF bodies are padded to an even length: a 5-byte chunk at position 12 moves pos to 12
        // + 8 + 5 + 1 = 26.
        pos = body + chunkSize + (chunkSize & 1);
    }

    if (format == 0)
        fail (file, "no format chunk");

    if (sampleData == nullptr)
        fail (file, "no data chunk");

    const bool supported = (format == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
                        || (format == formatFloat && (bits == 32 || bits == 64));

    if (! supported)
        fail (file, "unsupported sample format (tag " + juce::String (format) + ", " + juce::String (bits) + " bits)");

    // With bits at least 8 and at least one channel, this also guarantees blockAlign is non-zero
    // for the division below; stereo 24-bit must give 6.
    if (numChannels < 1 || sampleRate == 0 || blockAlign != numChannels * bits / 8)
        fail (file, "inconsistent format chunk");

    if (sampleBytes % (size_t) blockAlign != 0)
        fail (file, "truncated: the data ends inside a sample frame");

    const auto numFrames = (int) (sampleBytes / (size_t) blockAlign);
    const auto bytesPerSample = bits / 8;

    Audio audio;
    audio.sampleRate = (double) sampleRate;
    audio.samples.setSize (numChannels, numFrames);

    // Frames are interleaved: for stereo 16-bit, frame 3 of channel 1 starts at byte 3 * 4 + 2 =
    // 14 of the data.
    for (int frame = 0; frame < numFrames; ++frame)
        for (int channel = 0; channel < numChannels; ++channel)
            audio.samples.setSample (channel, frame,
                                     readSample (sampleData + (size_t) frame * (size_t) blockAlign
                                                     + (size_t) (channel * bytesPerSample),
                                                 format, bits));

    return audio;
}

//==============================================================================
void WavIo::writeFloat (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    const auto numChannels = samples.getNumChannels();
    const auto numFrames = samples.getNumSamples();
    const auto blockAlign = numChannels * 4;
    const auto dataBytes = (juce::uint32) (numFrames * blockAlign);

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes; for 100 stereo frames, dataBytes is
    // 800 and the size is 4 + 26 + 12 + 8 + 800 = 850.
    out.writeInt ((int) (4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    out.write ("WAVE", 4);

    out.write ("fmt ", 4);
    out.writeInt (18);
    out.writeShort ((short) formatFloat);
    out.writeShort ((short) numChannels);
    out.writeInt ((int) juce::roundToInt (sampleRate));
    // Byte rate is rate times block size: 44100 Hz stereo gives 352800.
    out.writeInt ((int) juce::roundToInt (sampleRate) * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort (32);
    // cbSize of 0: no extension bytes follow, which is why the chunk size is 18.
    out.writeShort (0);

    // Non-PCM formats carry the frame count in a fact chunk.
    out.write ("fact", 4);
    out.writeInt (4);
    out.writeInt (numFrames);

    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (int frame = 0; frame < numFrames; ++frame)
        for (int channel = 0; channel < numChannels; ++channel)
            out.writeFloat (samples.getSample (channel, frame));

    // The whole file is written in one call only after it has been fully built, so a failed build
    // leaves no partial output.
    if (! file.replaceWithData (out.getData(), out.getDataSize()))
        throw HostError (file.getFullPathName() + ": cannot be written");
}
