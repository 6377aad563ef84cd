// The three built deliverables, loaded by zentrova-host the way their hosts load them: what
// each host sees (parameters, identity, layouts), that all three render the same samples as the
// processor itself, that the saved state is the processor's, and that the host turns bad input
// into one-line errors.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "WavIo.h"
#include "deliverables/HostRunner.h"

namespace
{
    // NaN marks a row whose range the table cannot fix; the parameter-order test detects it with
    // std::isnan and takes that row's default from the internal report instead.
    constexpr auto noFixedRange = std::numeric_limits<float>::quiet_NaN();

    /** The 33 parameters in registration order, as the plug-in registers them.
        "HRTF ID" and "Room ID" take their range from the resource folder.
    */
    struct ParameterRow
    {
        const char* id;
        const char* name;
        const char* label;
        float minimum, maximum, defaultValue;
    };

    // Row order must match registration order: row i is paired with the i-th parameter a host
    // reports, and where a format has no string IDs the expected ID is i itself.
    const ParameterRow parameterTable[] = {
        { "B0", "Bypass", "", 0, 1, 0 },
        { "B1", "Bypass ILD", "", 0, 1, 0 },
        { "B2", "Bypass ITD", "", 0, 1, 0 },
        { "B3", "Bypass DistGain", "", 0, 1, 0 },
        { "B4", "Bypass HRIR", "", 0, 1, 0 },
        { "B5", "Bypass Parallax", "", 0, 1, 0 },
        { "B6", "Bypass Reverb", "", 0, 1, 0 },
        { "B7", "Reverb Only", "", 0, 1, 0 },
        { "B8", "ITD Individualization", "", 0, 1, 0 },
        { "B9", "Micro Oscillations", "", 0, 1, 0 },
        { "B10", "Bypass Interpolation", "", 0, 1, 0 },
        { "B11", "Bypass Doppler", "", 0, 1, 0 },
        { "B12", "Bypass Air Absorption", "", 0, 1, 0 },
        { "I0", "Reverb Order", "", 0, 3, 1 },
        { "I1", "View ID", "", 0, 1, 0 },
        { "I2", "HRTF ID", "", noFixedRange, noFixedRange, 1 },
        { "I3", "Room ID", "", noFixedRange, noFixedRange, 2 },
        { "I4", "Channel Mapping Configuration", "", 1, 3, 3 },
        { "F2", "Wet", "%", 0, 100, 100 },
        { "F3", "Dist Gain Exponent", "", 0, 2, 1 },
        { "F4", "Gain", "dB", -40, 15, 0 },
        { "F5", "Reverb Gain", "dB", -40, 15, 0 },
        { "F51", "Reverb Gain Low", "dB", -40, 15, 0 },
        { "F52", "Reverb Gain Med", "dB", -40, 15, 0 },
        { "F53", "Reverb Gain High", "dB", -40, 15, 0 },
        { "F6", "Head Circum", "mm", 200, 800, 575 },
        { "F7", "Elevation", "\xc2\xb0", -90, 90, 0 },
        { "F8", "Azimuth", "\xc2\xb0", -180, 180, 0 },
        { "F9", "Distance", "m", 0.1f, 10, 0.3f },
        { "F10", "Zoom", "", 0.3f, 10, 10 },
        { "F11", "Min Distance Attenuation", "", 0.1f, 10, 0.1f },
        { "F12", "Max Distance Attenuation", "", 0.1f, 10, 10 },
        { "F13", "Ir Crossfade Duration", "", 0.01f, 1, 0.05f },
    };

    // Counts the rows, 33 at present; the VST3 deliverable's 34 adds the framework's bypass after
    // them.
    constexpr int numProcessorParameters = (int) std::size (parameterTable);

    //==============================================================================
    struct Deliverable
    {
        const char* format;
        const char* path;
        // How many parameters the host reports for this format; a count above
        // numProcessorParameters means the last one is checked as the host bypass.
        int numParameters;
        bool hasStringIds; // VST3 shows the string IDs; VST2 and Unity have only indices
        int nameLimit;     // Unity shows names cut to 15 characters
        // Header key and value pairs that the info command must print for this format, each
        // compared verbatim as a UTF-8 string.
        std::vector<std::pair<const char*, const char*>> identity;
    };

    const Deliverable vst3 { "VST3", ZENTROVA_VST3_PATH, 34, true, 0,
                             { { "name", "Zentrova" }, { "vendor", "VASK" }, { "version", "0.9.4c" },
                               { "category", "Fx" }, { "instrument", "no" },
                               { "factory-vendor", "VASK" }, { "factory-email", "" }, { "factory-flags", "0x10" },
                               { "class Audio Module Class name", "Zentrova" },
                               { "class Audio Module Class sub-categories", "Fx" },
                               { "class Audio Module Class vendor", "VASK" },
                               { "class Audio Module Class version", "0.9.4c" },
                               { "class Audio Module Class flags", "0x0" },
                               { "class Audio Module Class cardinality", "2147483647" },
                               { "class Component Controller Class name", "Zentrova" },
                               { "class Component Controller Class vendor", "VASK" },
                               { "class Component Controller Class version", "0.9.4c" },
                               { "class Component Controller Class flags", "0x0" },
                               { "class Component Controller Class cardinality", "2147483647" },
                               { "program-lists", "1" }, { "program 0.0", "Default" } } };

    const Deliverable vst2 { "VST2", ZENTROVA_VST2_PATH, 33, false, 0,
                             { { "name", "Zentrova" }, { "product", "Zentrova" }, { "vendor", "VASK" },
                               { "version", "0x904" }, { "vendor-version", "940" }, { "unique-id", "zvor" },
                               { "vst-version", "2400" }, { "category", "1" }, { "flags", "0x31" },
                               { "programs", "1" }, { "program 0", "Default" } } };

    const Deliverable unity { "Unity", ZENTROVA_UNITY_PATH, 33, false, 15,
                              { { "name", "audioplugin_Zentrova" }, { "version", "0x904" },
                                { "api-version", "0x10401" }, { "effects", "1" }, { "flags", "0x0" } } };

    // Gives each parameterised test its format as suffix, for example
    // Formats/DeliverableInfo.ReportsTheIdentity/VST3.
    std::string formatName (const testing::TestParamInfo<Deliverable>& info) { return info.param.format; }
    // Lets gtest name a Deliverable by its format in failure messages instead of printing its
    // bytes.
    void PrintTo (const Deliverable& d, std::ostream* os) { *os << d.format; }

    //==============================================================================
    struct InfoReport
    {
        struct Parameter
        {
            juce::String id, name, label;
            float defaultValue;
        };

        juce::StringPairArray header;
        std::vector<Parameter> parameters;
    };

    // Reads the tab-separated output of the info command: a line of five fields whose first is all
    // digits is a parameter row (index, ID, name, label, normalised default), a line of two fields
    // is a header key and value, and any other line is ignored.
    InfoReport parseInfo (const juce::String& text)
    {
        InfoReport report;

        for (auto& line : juce::StringArray::fromLines (text))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() == 5 && fields[0].containsOnly ("0123456789"))
            {
                // Rows must arrive in index order without gaps, so the vector index equals the
                // reported one; a mismatch fails the test but parsing goes on.
                EXPECT_EQ (fields[0].getIntValue(), (int) report.parameters.size()) << line;
                report.parameters.push_back ({ fields[1], fields[2], fields[3], fields[4].getFloatValue() });
            }
            else if (fields.size() == 2)
            {
                // A repeated key keeps its last value, since set replaces an existing entry.
                report.header.set (fields[0], fields[1]);
            }
        }

        return report;
    }

    //==============================================================================
    class DeliverableTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // A new folder named by a random UUID for each test, so tests run side by side never
            // share inputs, outputs or state files; TearDown deletes it with everything in it.
            workDir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zentrova-deliverables-" + juce::Uuid().toString());
            ASSERT_TRUE (workDir.createDirectory());
        }

        void TearDown() override { workDir.deleteRecursively(); }

        HostRun run (const juce::StringArray& args) const { return runHost (workDir, args); }

        // A non-zero exit fails the test without stopping it, and whatever info printed is still
        // parsed.
        InfoReport info (const juce::String& plugin) const
        {
            const auto result = run ({ "info", plugin });
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return parseInfo (result.out);
        }

        /** A sine on the left and noise on the right, 24-bit, at a length that leaves a short
            last block.
        */
        juce::File writeTestSignal (int numFrames = 4999, double sampleRate = 44100.0) const
        {
            juce::AudioBuffer<float> signal (2, numFrames);
            juce::Random random (4711);

            for (int i = 0; i < numFrames; ++i)
            {
                signal.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 44100.0f));
                signal.setSample (1, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
            }

            const auto file = workDir.getChildFile ("input.wav");
            auto stream = file.createOutputStream();
            juce::WavAudioFormat wav;
            // 24-bit integer PCM, while the host's rendered output is checked to be 32-bit float.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

            // Without a writer the stream is still held by its unique_ptr and closed on return;
            // the test is marked failed and carries on with the file as it stands.
            if (writer == nullptr)
            {
                ADD_FAILURE() << "cannot write " << file.getFullPathName();
                return file;
            }

            stream.release(); // the writer owns it now
            // The WAV writer completes the file's header when it is destroyed at the end of this
            // function, so the file is whole by the time the caller uses it.
            writer->writeFromAudioSampleBuffer (signal, 0, numFrames);
            return file;
        }

        struct Wav
        {
            juce::AudioBuffer<float> samples;
            double sampleRate = 0.0;
            unsigned int bitsPerSample = 0;
            bool isFloat = false;
        };

        // Returns an empty buffer and a rate of 0 when the file is missing or no WAV, so the
        // callers' size assertions fail rather than read garbage; the reader is handed the stream
        // and, asked with true, deletes it even when it cannot parse it.
        static Wav readWav (const juce::File& file)
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
            Wav result;

            if (reader == nullptr)
                return result;

            result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
            result.sampleRate = reader->sampleRate;
            result.bitsPerSample = reader->bitsPerSample;
            result.isFloat = reader->usesFloatingPointData;
            return result;
        }

        juce::File workDir;
    };

    //==============================================================================
    class DeliverableInfo : public DeliverableTest,
                            public testing::WithParamInterface<Deliverable>
    {
    };

    // Compares every table row with what the format's host reports, using the processor loaded as
    // "internal" as reference both for the count and for the defaults the table leaves open.
    TEST_P (DeliverableInfo, ListsTheParametersInRegistrationOrder)
    {
        const auto& d = GetParam();
        const auto report = info (d.path);
        const auto reference = info ("internal");

        ASSERT_EQ ((int) reference.parameters.size(), numProcessorParameters);
        ASSERT_EQ ((int) report.parameters.size(), d.numParameters);
        EXPECT_EQ (report.header["parameters"], juce::String (d.numParameters));

        for (int i = 0; i < numProcessorParameters; ++i)
        {
            const auto& row = parameterTable[i];
            const auto& seen = report.parameters[(size_t) i];
            const juce::String fullName (juce::CharPointer_UTF8 (row.name));
            SCOPED_TRACE (fullName);

            // VST3 shows the string ID, the other formats the index: row 13, "Reverb Order", is
            // expected as "I0" or as "13".
            EXPECT_EQ (seen.id, d.hasStringIds ? juce::String (row.id) : juce::String (i));
            // With a limit of 15, "Micro Oscillations" is expected as "Micro Oscillati"; a limit
            // of 0 means the whole name.
            EXPECT_EQ (seen.name, d.nameLimit > 0 ? fullName.substring (0, d.nameLimit) : fullName);
            EXPECT_EQ (seen.label, juce::String (juce::CharPointer_UTF8 (row.label)));

            // Hosts report defaults normalised to 0..1 as (default - minimum) / (maximum -
            // minimum): Head Circum gives (575 - 200) / (800 - 200) = 0.625, Distance (0.3 - 0.1)
            // / (10 - 0.1) ≈ 0.0202.
            const auto expectedDefault = std::isnan (row.minimum)
                                           ? reference.parameters[(size_t) i].defaultValue
                                           : (row.defaultValue - row.minimum) / (row.maximum - row.minimum);
            EXPECT_NEAR (seen.defaultValue, expectedDefault, 1.0e-6f);
        }

        // Only the VST3 deliverable reports more parameters than the table holds.
        if (d.numParameters > numProcessorParameters)
        {
            // The VST3 framework's own host bypass follows the processor's parameters.
            const auto& bypass = report.parameters.back();
            EXPECT_EQ (bypass.id, "byps");
            EXPECT_EQ (bypass.name, "Bypass");
            EXPECT_EQ (bypass.defaultValue, 0.0f);
        }
    }

    // A key the header lacks reads as an empty string from the StringPairArray, so a missing
    // identity line fails its comparison.
    TEST_P (DeliverableInfo, ReportsTheIdentity)
    {
        const auto& d = GetParam();
        const auto report = info (d.path);

        EXPECT_EQ (report.header["format"], d.format);

        for (auto& [key, value] : d.identity)
            EXPECT_EQ (report.header[key], juce::String (juce::CharPointer_UTF8 (value))) << key;
    }

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableInfo, testing::Values (vst3, vst2, unity), formatName);

    /** The framework's VST2-compatible VST3 class ID: a three-letter prefix, the VST2 unique
        ID and the first nine bytes of the plug-in name in lower case (zero-padded), as hex.
    */
    juce::String vst2CompatibleClassId (const char* prefix, const char* uniqueId, const char* pluginName)
    {
        juce::MemoryBlock bytes (prefix, 3);
        bytes.append (uniqueId, 4);
        const auto name = juce::String (pluginName).toLowerCase();

        for (int i = 0; i < 9; ++i)
        {
            // Past the end of the name a zero byte is appended; name[i] yields a wide character
            // cast down to one byte.
            const auto c = (char) (i < name.length() ? name[i] : 0);
            bytes.append (&c, 1);
        }

        return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 0).toUpperCase();
    }

    // The processor class is expected under the "VST" prefix and the controller class under "VSE",
    // both with the same ID and name.
    TEST_F (DeliverableTest, Vst3ClassIdsFollowFromTheVst2Id)
    {
        const auto vst3Report = info (ZENTROVA_VST3_PATH);
        const auto processorId = vst2CompatibleClassId ("VST", "zvor", "Zentrova");

        EXPECT_EQ (vst3Report.header["class Audio Module Class id"], processorId);
        EXPECT_EQ (vst3Report.header["class Component Controller Class id"], vst2CompatibleClassId ("VSE", "zvor", "Zentrova"));

        // The VST2 module names the same class when a host asks which VST3 class replaces it.
        EXPECT_EQ (info (ZENTROVA_VST2_PATH).header["vst3-class-id"], processorId);
    }

    TEST_F (DeliverableTest, UnityCutNamesStayDistinct)
    {
        // The table above shows each cut name ("Micro Oscillati", "Head Circum" in "mm"); a
        // Unity mixer tells parameters apart by them.
        juce::StringArray names;

        // addIfNotAlreadyThere drops duplicates, so two parameters whose cut names collide leave
        // fewer than 33 entries.
        for (auto& p : info (ZENTROVA_UNITY_PATH).parameters)
            names.addIfNotAlreadyThere (p.name);

        EXPECT_EQ (names.size(), numProcessorParameters);
    }

    //==============================================================================
    class DeliverableLayouts : public DeliverableTest,
                               public testing::WithParamInterface<Deliverable>
    {
    };

    TEST_P (DeliverableLayouts, AcceptsStereoOrMonoInIntoStereoOut)
    {
        const auto report = info (GetParam().path);

        EXPECT_EQ (report.header["channels"], "2 in, 2 out");
        EXPECT_EQ (report.header["layout 2 in, 2 out"], "accepted");
        EXPECT_EQ (report.header["layout 1 in, 2 out"], "accepted");
        EXPECT_EQ (report.header["layout 2 in, 1 out"], "refused");
    }

    // The Unity format is left out of this suite's instantiation, so only VST3 and VST2 are asked
    // about channel layouts.
    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableLayouts, testing::Values (vst3, vst2), formatName);

    //==============================================================================
    class DeliverableRender : public DeliverableTest,
                              public testing::WithParamInterface<Deliverable>
    {
    };

    TEST_P (DeliverableRender, GivesTheSamplesOfTheProcessorItself)
    {
        // Unity's interface has no offline mode: its render starts as in real time, the
        // responses fading in after the first block and the faded input ringing out in the
        // room, while the others start at full weight. It is compared once that has passed.
        const auto realTimeStart = GetParam().format == std::string ("Unity");
        // For Unity one second, 44100 frames, compared from 22050 on, half a second in; the other
        // formats use 4999 frames compared from the first sample.
        const auto input = writeTestSignal (realTimeStart ? 44100 : 4999);
        const auto comparedFrom = realTimeStart ? 22050 : 0;
        const auto viaProcessor = workDir.getChildFile ("internal.wav");
        const auto viaDeliverable = workDir.getChildFile ("deliverable.wav");

        // Values away from the defaults, so that a host that drops them shows up.
        const juce::StringArray options { "--block", "300", "--set", "Gain=-6", "--set", "F8=30",
                                          "--set", "Wet=70", "--set", "Dist Gain Exponent=1.5" };

        // Renders the same input with the same options through the given plug-in and reads the
        // result back; a failed run leaves an empty buffer, which the size assertions below catch.
        auto renderThrough = [&] (const juce::String& plugin, const juce::File& output)
        {
            juce::StringArray args { "render", plugin, input.getFullPathName(), output.getFullPathName() };
            args.addArray (options);
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return readWav (output);
        };

        const auto reference = renderThrough ("internal", viaProcessor);
        const auto rendered = renderThrough (GetParam().path, viaDeliverable);
        const auto source = readWav (input);

        ASSERT_EQ (rendered.samples.getNumChannels(), 2);
        ASSERT_EQ (rendered.samples.getNumSamples(), source.samples.getNumSamples());
        // The output is expected at 44.1 kHz in 32-bit float, although the input was 24-bit
        // integer.
        EXPECT_EQ (rendered.sampleRate, 44100.0);
        EXPECT_TRUE (rendered.isFloat);
        EXPECT_EQ (rendered.bitsPerSample, 32u);
        ASSERT_EQ (reference.samples.getNumSamples(), rendered.samples.getNumSamples());

        float maxDifference = 0.0f, maxChange = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < rendered.samples.getNumSamples(); ++i)
            {
                // The difference from the reference counts only from comparedFrom on, while the
                // change against the input is measured over every sample.
                if (i >= comparedFrom)
                    maxDifference = juce::jmax (maxDifference, std::abs (rendered.samples.getSample (ch, i) - reference.samples.getSample (ch, i)));

                maxChange = juce::jmax (maxChange, std::abs (rendered.samples.getSample (ch, i) - source.samples.getSample (ch, i)));
            }
        }

        // The HRIR convolutions schedule their large partitions by the order in which a module
        // created its convolutions, and each format's wrapper creates a different number of
        // processors first: the sums then round differently, far below anything audible.
        EXPECT_LE (maxDifference, 1.0e-6f) << "the deliverable's samples differ from the processor's own";
        EXPECT_GT (maxChange, 0.01f) << "the plug-in passed the input through untouched";
        EXPECT_GT (rendered.samples.getMagnitude (0, rendered.samples.getNumSamples()), 0.01f);
    }

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableRender, testing::Values (vst3, vst2, unity), formatName);

    // A mono source fed as one channel (render --mono) reaches the plug-in whole: the render
    // equals that of the left channel of a stereo pair under the "left" mapping, and the default
    // downmix of a pair with a silent right channel gives exactly half of it.
    TEST_P (DeliverableRender, MonoInputIsTheWholeSource)
    {
        // All three renders read this one-channel file and differ only in their options, so any
        // difference between them comes from how the host feeds it to the plug-in and from the
        // mapping chosen.
        juce::AudioBuffer<float> tone (1, 4999);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 44100.0f));

        const auto input = workDir.getChildFile ("mono.wav");
        WavIo::writeFloat (input, tone, 44100.0);

        auto renderWith = [&] (const juce::StringArray& options)
        {
            // A fresh name on each call, so the three renders of this test never overwrite one
            // another.
            const auto output = workDir.getNonexistentChildFile ("rendered", ".wav");
            juce::StringArray args { "render", GetParam().path, input.getFullPathName(), output.getFullPathName(),
                                     "--block", "300", "--set", "Azimuth=40" };
            args.addArray (options);
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return readWav (output).samples;
        };

        const auto mono = renderWith ({ "--mono" });
        const auto left = renderWith ({ "--set", "Channel Mapping Configuration=1" });
        const auto downmixed = renderWith ({});

        ASSERT_EQ (mono.getNumChannels(), 2);
        ASSERT_EQ (mono.getNumSamples(), tone.getNumSamples());
        ASSERT_EQ (left.getNumSamples(), mono.getNumSamples());
        ASSERT_EQ (downmixed.getNumSamples(), mono.getNumSamples());

        float asLeft = 0.0f, asHalf = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < mono.getNumSamples(); ++i)
            {
                asLeft = juce::jmax (asLeft, std::abs (mono.getSample (ch, i) - left.getSample (ch, i)));
                // Half of the mono render is the expectation for the default: a tone of amplitude
                // 0.25 averaged with a silent channel gives 0.125.
                asHalf = juce::jmax (asHalf, std::abs (0.5f * mono.getSample (ch, i) - downmixed.getSample (ch, i)));
            }

        EXPECT_GT (mono.getMagnitude (0, mono.getNumSamples()), 0.01f) << "the render is silent";
        EXPECT_LE (asLeft, 1.0e-6f) << "the mono input is not the whole source";
        EXPECT_LE (asHalf, 1.0e-6f) << "the default downmix of a pair with a silent right channel is not half the source";
    }

    // The same fixture as the render tests, given a suite of its own so it is instantiated for all
    // three formats separately.
    class DeliverableNonFiniteInput : public DeliverableRender
    {
    };

    TEST_P (DeliverableNonFiniteInput, PlaysBadSamplesAsSilenceAndOnlyThere)
    {
        // NaN and infinities at a few places and over a whole block, against the same input
        // with zeros in their places: the two renders must agree sample for sample, so the
        // fault reached no filter, delay line or convolution of the module.
        auto signal = readWav (writeTestSignal()).samples;
        auto zeroed = signal;
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        auto spoil = [&] (int ch, int i, float value)
        {
            signal.setSample (ch, i, value);
            zeroed.setSample (ch, i, 0.0f);
        };

        // Single bad samples on each channel, and one position where both channels are bad at
        // once.
        spoil (0, 0, nan);
        spoil (1, 700, inf);
        spoil (0, 1500, -inf);
        spoil (1, 1500, -inf);

        // 512 frames, 3000 to 3511, cycling NaN, +inf and -inf (3000 is divisible by 3, so it
        // starts with NaN); with --block 256 the blocks start at 2816, 3072, 3328 and 3584, so the
        // run covers the whole block from 3072 and parts of the two around it.
        for (int i = 3000; i < 3512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                spoil (ch, i, i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf));

        // A 24-bit integer file such as writeTestSignal's cannot hold NaN or infinity, so both
        // inputs go through WavIo::writeFloat.
        auto renderThrough = [&] (const juce::AudioBuffer<float>& input, const char* name)
        {
            const auto inFile = workDir.getChildFile (juce::String (name) + "-in.wav");
            const auto outFile = workDir.getChildFile (juce::String (name) + "-out.wav");
            WavIo::writeFloat (inFile, input, 44100.0);
            const auto result = run ({ "render", GetParam().path, inFile.getFullPathName(), outFile.getFullPathName(),
                                       "--block", "256", "--set", "Wet=70" });
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return readWav (outFile).samples;
        };

        const auto rendered = renderThrough (signal, "spoilt");
        const auto reference = renderThrough (zeroed, "zeroed");
        ASSERT_EQ (rendered.getNumChannels(), 2);
        ASSERT_EQ (rendered.getNumSamples(), signal.getNumSamples());
        ASSERT_EQ (reference.getNumSamples(), signal.getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < rendered.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (rendered.getSample (ch, i))) << "channel " << ch << ", sample " << i;
                // Exact equality: a bad sample must act just as a zero does, not nearly so; ASSERT
                // stops at the first mismatch instead of reporting thousands.
                ASSERT_EQ (rendered.getSample (ch, i), reference.getSample (ch, i)) << "channel " << ch << ", sample " << i;
            }
        }

        // The 1000 samples from 3512 to 4511 must still carry sound, so the module kept working
        // after the bad block.
        EXPECT_GT (rendered.getMagnitude (3512, 1000), 0.01f) << "the output fell silent after the bad block";
    }

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableNonFiniteInput, testing::Values (vst3, vst2, unity), formatName);

    //==============================================================================
    TEST_F (DeliverableTest, SavedStateIsTheProcessorsBlock)
    {
        // Azimuth 90 in -180..180 normalises to (90 + 180) / 360 = 0.75 and Reverb Order 3 in 0..3
        // to 1.0, the values looked for in the XML below.
        const juce::StringArray assignments { "--set", "Azimuth=90", "--set", "Reverb Order=3" };

        auto stateOf = [&] (const juce::String& plugin)
        {
            const auto file = workDir.getNonexistentChildFile ("state", ".bin");
            juce::StringArray args { "state", plugin, file.getFullPathName() };
            args.addArray (assignments);
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");

            juce::MemoryBlock block;
            file.loadFileAsData (block);
            return block;
        };

        const auto processorState = stateOf ("internal");
        // More than 9 bytes: 4 of magic, 4 of length, and something beyond them.
        ASSERT_GT (processorState.getSize(), 9u);
        EXPECT_EQ (std::memcmp (processorState.getData(), "VC2!", 4), 0);

        // The XML text is taken from byte 8, after magic and length, up to but not including the
        // last byte.
        const auto xml = juce::String::fromUTF8 (static_cast<const char*> (processorState.getData()) + 8,
                                                 (int) processorState.getSize() - 9);
        EXPECT_TRUE (xml.contains ("F8=\"0.75\"")) << xml;
        EXPECT_TRUE (xml.contains ("I0=\"1.0\"")) << xml;

        // VST2: the chunk is the block itself.
        EXPECT_EQ (stateOf (ZENTROVA_VST2_PATH), processorState);

        // VST3: the block inside the framework's VST2-compatible wrapping.
        const auto vst3State = stateOf (ZENTROVA_VST3_PATH);
        // The VST3 state need not begin with the processor's block: it must begin with "VstW" and
        // contain the whole block somewhere, std::search returning end when it does not.
        const auto* begin = static_cast<const char*> (vst3State.getData());
        const auto* end = begin + vst3State.getSize();
        const auto* blockBegin = static_cast<const char*> (processorState.getData());

        ASSERT_GT (vst3State.getSize(), 4u);
        EXPECT_EQ (std::memcmp (begin, "VstW", 4), 0);
        EXPECT_NE (std::search (begin, end, blockBegin, blockBegin + processorState.getSize()), end);
    }

    //==============================================================================
    /** A saved state written by "state" for one format and restored into another, or the same,
        with --load-state.
    */
    struct StateTransfer
    {
        // The plug-in that saves the state; "internal" is the processor loaded directly.
        const char* name;
        const char* from;
        // The plug-in that loads the state and saves it again.
        const char* into;
    };

    void PrintTo (const StateTransfer& t, std::ostream* os) { *os << t.name; }

    const StateTransfer stateTransfers[] = {
        { "Vst3", ZENTROVA_VST3_PATH, ZENTROVA_VST3_PATH },
        { "Vst2", ZENTROVA_VST2_PATH, ZENTROVA_VST2_PATH },
        { "Internal", "internal", "internal" },
        { "Vst2IntoInternal", ZENTROVA_VST2_PATH, "internal" },
        { "InternalIntoVst2", "internal", ZENTROVA_VST2_PATH },

        // A session moved from the VST2 module to the VST3 class it names as its replacement.
        { "Vst2IntoVst3", ZENTROVA_VST2_PATH, ZENTROVA_VST3_PATH },
    };

    /** The framework's binary XML block inside a saved state: all of a VST2 chunk or of the
        processor's block, the tail of the VST3 wrapping. Empty when there is none, or when
        its length field runs past the end.
    */
    juce::MemoryBlock embeddedBlock (const juce::MemoryBlock& state)
    {
        const auto* begin = static_cast<const char*> (state.getData());
        const auto* end = begin + state.getSize();
        const char magic[] = "VC2!";
        const auto* found = std::search (begin, end, magic, magic + 4);

        // Covers both a missing magic, where found equals end, and fewer than 8 bytes after it,
        // before the length is read.
        if (end - found < 8)
            return {};

        // The length is read little-endian from the four bytes after the magic, and the sum is
        // formed in size_t.
        const auto size = 8 + (size_t) juce::ByteOrder::littleEndianInt (found + 4) + 1;

        if ((size_t) (end - found) < size)
            return {};

        return { found, size };
    }

    class DeliverableStateTransfer : public DeliverableTest,
                                     public testing::WithParamInterface<StateTransfer>
    {
    protected:
        // A new file name on each call, so the saved and the resaved state of one test stand side
        // by side.
        juce::File saveState (const juce::String& plugin, const juce::StringArray& options) const
        {
            const auto file = workDir.getNonexistentChildFile ("state", ".bin");
            juce::StringArray args { "state", plugin, file.getFullPathName() };
            args.addArray (options);
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return file;
        }

        static juce::MemoryBlock blockIn (const juce::File& stateFile)
        {
            juce::MemoryBlock data;
            stateFile.loadFileAsData (data);
            return embeddedBlock (data);
        }
    };

    // Saves four non-default values from one plug-in, loads them into another (or the same) and
    // saves again; the embedded blocks must be byte for byte the same.
    TEST_P (DeliverableStateTransfer, RestoredStateIsSavedAgainUnchanged)
    {
        const auto& t = GetParam();
        const auto saved = saveState (t.from, { "--set", "Azimuth=90", "--set", "Reverb Order=3",
                                                "--set", "Wet=70", "--set", "Bypass Reverb=1" });
        const auto resaved = saveState (t.into, { "--load-state", saved.getFullPathName() });

        const auto block = blockIn (saved);
        ASSERT_GT (block.getSize(), 9u);
        ASSERT_EQ (blockIn (resaved), block);

        // Values away from the defaults, so that a restore that did nothing shows up.
        const auto restored = blockIn (resaved);
        // Azimuth 90 must appear as 0.75, Reverb Order 3 as 1.0 and Bypass Reverb 1 as 1.0 in the
        // restored block's XML.
        const auto xml = juce::String::fromUTF8 (static_cast<const char*> (restored.getData()) + 8, (int) restored.getSize() - 9);
        EXPECT_TRUE (xml.contains ("F8=\"0.75\"") && xml.contains ("I0=\"1.0\"") && xml.contains ("B6=\"1.0\"")) << xml;
    }

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableStateTransfer, testing::ValuesIn (stateTransfers),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    class DeliverableStateRender : public DeliverableStateTransfer
    {
    };

    TEST_P (DeliverableStateRender, RestoredValuesActOnTheAudio)
    {
        // Only the loading plug-in matters here; this suite is instantiated with stateFormats,
        // where both ends are the same.
        const auto& plugin = GetParam().into;
        const auto input = writeTestSignal();
        const auto dryState = saveState (plugin, { "--set", "Wet=0", "--set", "Azimuth=40" });

        auto render = [&] (const juce::StringArray& options)
        {
            const auto output = workDir.getNonexistentChildFile ("rendered", ".wav");
            juce::StringArray args { "render", plugin, input.getFullPathName(), output.getFullPathName(),
                                     "--load-state", dryState.getFullPathName() };
            args.addArray (options);
            const auto result = run (args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return readWav (output).samples;
        };

        // The source is read once and captured by value; both loops stop at the shorter buffer, so
        // a render of the wrong size fails the EXPECTs above without reading out of range.
        auto largestChange = [source = readWav (input).samples] (const juce::AudioBuffer<float>& rendered)
        {
            EXPECT_EQ (rendered.getNumSamples(), source.getNumSamples());
            EXPECT_EQ (rendered.getNumChannels(), 2);
            float change = 0.0f;

            for (int ch = 0; ch < juce::jmin (2, rendered.getNumChannels()); ++ch)
                for (int i = 0; i < juce::jmin (rendered.getNumSamples(), source.getNumSamples()); ++i)
                    change = juce::jmax (change, std::abs (rendered.getSample (ch, i) - source.getSample (ch, i)));

            return change;
        };

        EXPECT_LE (largestChange (render ({})), 1.0e-6f) << "the restored Wet=0 did not leave the input dry";

        // A --set comes after the restored state and overrides it.
        EXPECT_GT (largestChange (render ({ "--set", "Wet=100" })), 0.01f);
    }

    const StateTransfer stateFormats[] = {
        { "Vst3", ZENTROVA_VST3_PATH, ZENTROVA_VST3_PATH },
        { "Vst2", ZENTROVA_VST2_PATH, ZENTROVA_VST2_PATH },
        { "Internal", "internal", "internal" },
    };

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableStateRender, testing::ValuesIn (stateFormats),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    // Returns the file it wrote, so that a command line can be built in one expression; the
    // write's result is not checked.
    juce::File writeFile (const juce::File& file, const void* data, size_t size)
    {
        file.replaceWithData (data, size);
        return file;
    }

    //==============================================================================
    /** A saved block with values that would silence or poison the output, or that the
        framework's parser cannot read safely, restored into every format that keeps state. */
    struct HostileState
    {
        const char* name;
        const char* attributes;
        std::vector<unsigned char> tail; // bytes after the XML text; a zero byte when empty

        // What the VST3 module plays instead, where it differs: the framework's VST3 edit
        // controller clamps restored values to 0..1 and hands them back to the processor.
        const char* vst3Attributes = nullptr;
    };

    void PrintTo (const HostileState& s, std::ostream* os) { *os << s.name; }

    // EndsInALeadByte ends the text in a byte that opens a multi-byte UTF-8 sequence, in place of
    // the usual zero terminator; AzimuthWrapsOnce is the only row whose VST3 playback is given
    // separately.
    const HostileState hostileStates[] = {
        { "ReverbGainHuge", "F5=\"1e30\"", {} },
        { "GainsAndExponentHuge", "F5=\"1e30\" F4=\"1e30\" F3=\"1e30\"", {} },
        { "GainsAndExponentHugeNegative", "F5=\"-1e30\" F4=\"-1e30\" F3=\"-1e30\"", {} },
        { "NotNumbers", "F8=\"\" F7=\"abc\" F2=\"\"", {} },
        { "AzimuthWrapsOnce", "F8=\"1.5\" F7=\"0.75\"", {}, "F8=\"1\" F7=\"0.75\"" },
        { "EndsInALeadByte", "F8=\"0.25\"", { 0xe2 } },

        // Switches beyond 0..1 and angles beyond any meaning: what VST3's edit controller
        // would clamp, so every format must store the same.
        { "SwitchesAndAnglesHuge", "B6=\"1e30\" B7=\"3.4e38\" B5=\"0.7\" B1=\"-7\" F8=\"1e30\" F7=\"-1e30\"", {} },
        { "AnglesHugeTheOtherWayAndFarOut", "F8=\"-1e30\" F7=\"1e30\" B4=\"-1e30\" B8=\"1e30\"", {} },
        { "AnglesMoreThanATurnOut", "F8=\"-7\" F7=\"3.01\" B1=\"0.49\"", {} },
    };

    class DeliverableHostileState : public DeliverableTest,
                                    public testing::WithParamInterface<HostileState>
    {
    };

    // The internal processor's render of the hostile block is the reference; it must be finite and
    // audible, VST2 and VST3 must match it (VST3 its own variant where one is given), and each
    // format must save the same block back.
    TEST_P (DeliverableHostileState, GivesFiniteOutputWithTheSameSamplesInEveryFormat)
    {
        const auto& hostile = GetParam();
        const auto input = writeTestSignal (3000);

        // The processor's block: a VST2 chunk as it stands, and one of the forms a VST3
        // component state takes.
        auto writeState = [&] (const std::string& attributes, const juce::String& name)
        {
            // Every hostile block sets F2 ahead of the row's own attributes.
            const std::string xml = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZENTROVAPLUGINSETTINGS F2=\"0.6\" ")
                                    + attributes + "/>";
            juce::MemoryBlock block;
            {
                // The stream writes into block and, when the inner scope ends, trims it to the
                // bytes written, before the block is saved.
                juce::MemoryOutputStream out (block, false);
                out.write ("VC2!", 4);
                // The length counts the text and the tail, or the one zero byte written when the
                // tail is empty: a 100-character text with no tail gives 101; writeInt stores it
                // little-endian.
                out.writeInt ((int) (xml.size() + juce::jmax ((size_t) 1, hostile.tail.size())));
                out.write (xml.data(), xml.size());
                for (auto b : hostile.tail)
                    out.writeByte ((char) b);
                if (hostile.tail.empty())
                    out.writeByte (0);
            }
            return writeFile (workDir.getChildFile (name), block.getData(), block.getSize());
        };

        const auto stateFile = writeState (hostile.attributes, "hostile.bin");

        auto render = [&] (const juce::String& plugin, const juce::File& state)
        {
            const auto output = workDir.getNonexistentChildFile ("rendered", ".wav");
            const auto result = run ({ "render", plugin, input.getFullPathName(), output.getFullPathName(),
                                       "--load-state", state.getFullPathName() });
            // A crash of the host is reported separately from a non-zero exit code.
            EXPECT_TRUE (result.exitedNormally) << plugin << " crashed";
            EXPECT_EQ (result.exitCode, 0) << plugin << ": " << result.errorLines.joinIntoString ("\n");
            return readWav (output).samples;
        };

        const auto reference = render ("internal", stateFile);
        ASSERT_EQ (reference.getNumChannels(), 2);
        ASSERT_EQ (reference.getNumSamples(), 3000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (reference.getSample (ch, i))) << "sample " << i;

        EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.01f) << "the output fell silent";

        // Where VST3 is expected to play other values, its reference is rendered by the internal
        // processor from a block holding those values.
        const auto vst3Reference = hostile.vst3Attributes != nullptr
                                       ? render ("internal", writeState (hostile.vst3Attributes, "vst3.bin"))
                                       : reference;

        for (const auto* plugin : { ZENTROVA_VST2_PATH, ZENTROVA_VST3_PATH })
        {
            const auto rendered = render (plugin, stateFile);
            // The path strings are compared as text to pick the VST3 reference.
            const auto& expected = juce::String (plugin) == ZENTROVA_VST3_PATH ? vst3Reference : reference;
            ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples()) << plugin;

            float maxDifference = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < rendered.getNumSamples(); ++i)
                    maxDifference = juce::jmax (maxDifference, std::abs (rendered.getSample (ch, i) - expected.getSample (ch, i)));

            // Exactly zero: for a given restored state the formats must give identical samples,
            // unlike the 1e-6 allowed when their wrappers render default states.
            EXPECT_EQ (maxDifference, 0.0f) << plugin;
        }

        // Saved again, every format stores the same values (VST3 those it plays), and every
        // switch as 0 or 1.
        auto resave = [&] (const juce::String& plugin, const juce::File& state)
        {
            const auto file = workDir.getNonexistentChildFile ("resaved", ".bin");
            const auto result = run ({ "state", plugin, file.getFullPathName(), "--load-state", state.getFullPathName() });
            EXPECT_EQ (result.exitCode, 0) << plugin << ": " << result.errorLines.joinIntoString ("\n");
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            return embeddedBlock (data);
        };

        const auto saved = resave ("internal", stateFile);
        ASSERT_GT (saved.getSize(), 9u);
        EXPECT_EQ (resave (ZENTROVA_VST2_PATH, stateFile), saved) << "VST2";
        EXPECT_EQ (resave (ZENTROVA_VST3_PATH, stateFile),
                   hostile.vst3Attributes != nullptr ? resave ("internal", workDir.getChildFile ("vst3.bin")) : saved) << "VST3";

        // Parses the text between the 8-byte header and the last byte of the saved block.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9));
        ASSERT_NE (xml, nullptr);

        // Every attribute whose name starts with "B" is a switch and must read exactly "0.0" or
        // "1.0", including rows that stored values such as 0.7, -7 or 1e30.
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            if (xml->getAttributeName (i).startsWith ("B"))
                EXPECT_TRUE (xml->getAttributeValue (i) == "0.0" || xml->getAttributeValue (i) == "1.0")
                    << xml->getAttributeName (i) << "=\"" << xml->getAttributeValue (i) << "\"";
    }

    INSTANTIATE_TEST_SUITE_P (States, DeliverableHostileState, testing::ValuesIn (hostileStates),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    /** Bad input: the host must end with a non-zero code and say why in one line, never crash. */
    struct BadInvocation
    {
        const char* name;
        // Built per test from its own folder and a good WAV, so the files a case creates land in
        // that test's folder.
        std::function<juce::StringArray (const juce::File& workDir, const juce::File& goodWav)> args;
        // The expected exit code is 2 for the command-line mistakes here (no command, an unknown
        // command, --block 0) and 1 for every other case.
        int exitCode;
        const char* reason;
    };

    void PrintTo (const BadInvocation& bad, std::ostream* os) { *os << bad.name; }

    class HostErrors : public DeliverableTest,
                       public testing::WithParamInterface<BadInvocation>
    {
    };

    juce::String sharedLibraryWithoutEntryPoints()
    {
        // The C maths library: a loadable shared object that is no plug-in.
        Dl_info info {};
        // The static_cast picks the double overload of cos; dladdr names the shared object holding
        // it, and if it cannot, the empty string is passed as plug-in path.
        dladdr (reinterpret_cast<void*> (static_cast<double (*) (double)> (&::cos)), &info);
        return info.dli_fname != nullptr ? info.dli_fname : "";
    }

    const BadInvocation badInvocations[] = {
        { "NoCommand", [] (auto&, auto&) { return juce::StringArray(); }, 2, "no command" },
        { "UnknownCommand", [] (auto&, auto&) { return juce::StringArray { "play", ZENTROVA_VST2_PATH }; }, 2, "unknown command" },
        { "MissingPluginFile", [] (auto& dir, auto&) { return juce::StringArray { "info", dir.getChildFile ("Zentrova.so").getFullPathName() }; }, 1, "no such plug-in file" },
        { "WavAsPlugin", [] (auto&, auto& wav) { return juce::StringArray { "info", wav.getFullPathName() }; }, 1, "not a loadable plug-in module" },
        { "FolderAsPlugin", [] (auto& dir, auto&) { return juce::StringArray { "info", dir.getFullPathName() }; }, 1, "not a .vst3 bundle" },
        { "LibraryWithoutEntryPoints", [] (auto&, auto&) { return juce::StringArray { "info", sharedLibraryWithoutEntryPoints() }; }, 1, "exports neither" },
        { "UnknownParameter", [] (auto& dir, auto& wav) { return juce::StringArray { "render", ZENTROVA_VST3_PATH, wav.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(), "--set", "Loudness=3" }; }, 1, "unknown parameter 'Loudness'" },
        { "ValueOutsideRange", [] (auto& dir, auto& wav) { return juce::StringArray { "render", ZENTROVA_UNITY_PATH, wav.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(), "--set", "Azimuth=200" }; }, 1, "outside the range" },
        { "ValueNotANumber", [] (auto& dir, auto& wav) { return juce::StringArray { "render", ZENTROVA_VST2_PATH, wav.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(), "--set", "Gain=loud" }; }, 1, "not a number" },
        { "SetWithoutValue", [] (auto& dir, auto&) { return juce::StringArray { "state", "internal", dir.getChildFile ("s.bin").getFullPathName(), "--set", "Gain" }; }, 1, "NAME_OR_ID=VALUE" },
        { "MissingWav", [] (auto& dir, auto&) { return juce::StringArray { "render", "internal", dir.getChildFile ("none.wav").getFullPathName(), dir.getChildFile ("o.wav").getFullPathName() }; }, 1, "no such file" },
        { "TextAsWav",
          [] (auto& dir, auto&)
          {
              // Five bytes of text under a .wav name, too short for any WAV header.
              const auto text = writeFile (dir.getChildFile ("text.wav"), "hello", 5);
              return juce::StringArray { "render", ZENTROVA_VST2_PATH, text.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName() };
          },
          1, "not a WAV file" },
        { "TruncatedWav",
          [] (auto& dir, auto& wav)
          {
              juce::MemoryBlock data;
              wav.loadFileAsData (data);
              // The 500 stereo 24-bit frames are 3000 data bytes, so halving the file keeps its
              // header and cuts the sample data short.
              const auto cut = writeFile (dir.getChildFile ("cut.wav"), data.getData(), data.getSize() / 2);
              return juce::StringArray { "render", ZENTROVA_VST3_PATH, cut.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName() };
          },
          1, "truncated" },
        { "ZeroBlockSize", [] (auto& dir, auto& wav) { return juce::StringArray { "render", "internal", wav.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(), "--block", "0" }; }, 2, "--block" },
        { "UnwritableOutput", [] (auto& dir, auto& wav) { return juce::StringArray { "render", "internal", wav.getFullPathName(), dir.getChildFile ("no/such/folder/o.wav").getFullPathName() }; }, 1, "cannot be written" },
        { "UnityState", [] (auto& dir, auto&) { return juce::StringArray { "state", ZENTROVA_UNITY_PATH, dir.getChildFile ("s.bin").getFullPathName() }; }, 1, "no saved state" },
        { "UnityLoadState",
          [] (auto& dir, auto& wav)
          {
              // Nine bytes: magic, a zero length and one zero byte; the host must refuse any state
              // for the Unity format, whatever the block holds.
              const auto state = writeFile (dir.getChildFile ("s.bin"), "VC2!\0\0\0\0\0", 9);
              return juce::StringArray { "render", ZENTROVA_UNITY_PATH, wav.getFullPathName(), dir.getChildFile ("o.wav").getFullPathName(),
                                         "--load-state", state.getFullPathName() };
          },
          1, "no saved state" },
        { "MissingStateFile", [] (auto& dir, auto&) { return juce::StringArray { "state", ZENTROVA_VST2_PATH, dir.getChildFile ("s.bin").getFullPathName(), "--load-state", dir.getChildFile ("none.bin").getFullPathName() }; }, 1, "no such state file" },
        { "EmptyStateFile",
          [] (auto& dir, auto&)
          {
              const auto state = dir.getChildFile ("empty.bin");
              // An existing file of zero bytes, to be told apart from a missing one.
              state.create();
              return juce::StringArray { "state", ZENTROVA_VST3_PATH, dir.getChildFile ("s.bin").getFullPathName(), "--load-state", state.getFullPathName() };
          },
          1, "an empty file" },
    };

    TEST_P (HostErrors, OneLineAndNonZeroExit)
    {
        const auto& bad = GetParam();
        // 500 frames: enough for the truncated-file case and quick to write for every case.
        const auto result = run (bad.args (workDir, writeTestSignal (500)));

        ASSERT_TRUE (result.exitedNormally) << "the host crashed";
        EXPECT_EQ (result.exitCode, bad.exitCode);

        // Exactly one line that hostErrorLines picks out must be present, and it must also be the
        // last line of standard error.
        const auto lines = result.hostErrorLines();
        ASSERT_EQ (lines.size(), 1) << result.errorLines.joinIntoString ("\n");
        EXPECT_EQ (result.errorLines[result.errorLines.size() - 1], lines[0]) << "the error is not the last word";
        EXPECT_TRUE (lines[0].contains (bad.reason)) << lines[0];
        // A failed command must not print the success words "rendered" or "wrote" on standard
        // output.
        EXPECT_FALSE (result.out.contains ("rendered") || result.out.contains ("wrote")) << result.out;
    }

    INSTANTIATE_TEST_SUITE_P (BadInput, HostErrors, testing::ValuesIn (badInvocations),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });
}

//==============================================================================
// The direct path heard through each deliverable: a source on the right reaches the right ear
// first and louder, the symmetric analytic head gives equal ears straight ahead, a source
// moved before every block renders without clicks, and the same command renders the same
// samples every time.
namespace
{
    class DeliverableDirectPath : public DeliverableTest,
                                  public testing::WithParamInterface<Deliverable>
    {
    protected:
        juce::File writeMono (const juce::String& name, int numFrames, double sampleRate,
                              const std::function<float (int)>& sample) const
        {
            juce::AudioBuffer<float> signal (1, numFrames);
            for (int i = 0; i < numFrames; ++i)
                signal.setSample (0, i, sample (i));

            const auto file = workDir.getChildFile (name);
            auto stream = file.createOutputStream();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
            EXPECT_NE (writer, nullptr);
            stream.release();
            writer->writeFromAudioSampleBuffer (signal, 0, numFrames);
            return file;
        }

        /** Renders of different output names may run at once, from several threads: each keeps
            the host's output in a folder of its own. */
        juce::AudioBuffer<float> render (const juce::File& input, juce::StringArray options, const juce::String& name = "out.wav") const
        {
            const auto output = workDir.getChildFile (name);
            const auto hostFolder = workDir.getChildFile (name + ".host");
            EXPECT_TRUE (hostFolder.createDirectory());
            // Wet 100 with the reverb at -40 dB, the bottom of its range, leaves mostly the direct
            // path in the output.
            juce::StringArray args { "render", GetParam().path, input.getFullPathName(), output.getFullPathName(),
                                     "--set", "Wet=100", "--set", "Reverb Gain=-40" };
            args.addArray (options);
            const auto result = runHost (hostFolder, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            EXPECT_TRUE (result.hostErrorLines().isEmpty()) << result.hostErrorLines().joinIntoString ("\n");
            return readWav (output).samples;
        }

        // First sample reaching a tenth of the channel's peak; a silent channel gives 0, since
        // every sample then reaches a threshold of zero, and -1 comes only from a buffer with no
        // samples.
        static int onset (const juce::AudioBuffer<float>& b, int channel)
        {
            const auto peak = b.getMagnitude (channel, 0, b.getNumSamples());
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (std::abs (b.getSample (channel, i)) >= 0.1f * peak)
                    return i;
            return -1;
        }

        // Largest difference between neighbouring samples on any channel, the measure used for
        // clicks.
        static float largestStep (const juce::AudioBuffer<float>& b)
        {
            float step = 0.0f;
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                for (int i = 1; i < b.getNumSamples(); ++i)
                    step = std::max (step, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
            return step;
        }
    };

    TEST_P (DeliverableDirectPath, RightSourceReachesTheRightEarFirstAndLouder)
    {
        // A single sample of 0.5 at sample 2000 of 8000 at 48 kHz, giving each ear's response room
        // before and after it.
        const auto click = writeMono ("click.wav", 8000, 48000.0, [] (int i) { return i == 2000 ? 0.5f : 0.0f; });

        for (const auto* hrtf : { "1", "2" })
        {
            const auto out = render (click, { "--set", "Azimuth=90", "--set", "Distance=1.5", "--set", juce::String ("HRTF ID=") + hrtf });
            const auto leftDb = juce::Decibels::gainToDecibels (out.getRMSLevel (0, 0, out.getNumSamples()));
            const auto rightDb = juce::Decibels::gainToDecibels (out.getRMSLevel (1, 0, out.getNumSamples()));

            // More than 6 dB means the right ear's RMS is about twice the left's or more.
            EXPECT_GT (rightDb - leftDb, 6.0) << "HRTF " << hrtf;
            // About 0.6 ms at 48 kHz: more than 20 samples.
            EXPECT_GT (onset (out, 0) - onset (out, 1), 20) << "HRTF " << hrtf;
        }
    }

    TEST_P (DeliverableDirectPath, AheadTheAnalyticHeadsEarsMatch)
    {
        // 0.2 s of seeded noise; the lambda is mutable so that the captured Random advances on
        // each call.
        const auto noise = writeMono ("noise.wav", 9600, 48000.0, [r = juce::Random (7)] (int) mutable { return 0.5f * (2.0f * r.nextFloat() - 1.0f); });
        // The direct path alone: the room's diffuse tail arrives from random directions.
        const auto out = render (noise, { "--set", "Azimuth=0", "--set", "HRTF ID=2", "--set", "Bypass Reverb=1" });

        float difference = 0.0f;
        for (int i = 0; i < out.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (out.getSample (0, i) - out.getSample (1, i)));

        EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.05f);
        // The ears must differ by less than 1% of the left channel's peak: under 0.005 for a peak
        // of 0.5.
        EXPECT_LT (difference, 0.01f * out.getMagnitude (0, 0, out.getNumSamples()));
    }

    TEST_P (DeliverableDirectPath, SourceMovedEveryBlockRendersWithoutClicksAndRepeatably)
    {
        // Half a second of a 500 Hz tone while the source circles the head once, moved before
        // every 64-sample block: every block hands new responses and delays over. The host
        // waits for the background work after each block, which keeps a render repeatable and
        // sets its pace more than the processor does: the renders run at once.
        constexpr int frames = 24000;
        const auto tone = writeMono ("tone.wav", frames, 48000.0, [] (int i) { return 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 500.0f * (float) i / 48000.0f); });
        // 24000 frames at --block 64 make 375 blocks, so the sweep from -180 to 180 moves the
        // source by under one degree per block.
        const juce::StringArray moving { "--block", "64", "--set", "Distance=1", "--sweep", "Azimuth=-180:180" };

        // Each render runs on a thread of its own; options and name are copied into the task,
        // while tone and this must outlive it, which the get calls below ensure.
        const auto renderAside = [this, &tone] (juce::StringArray options, juce::String name)
        {
            return std::async (std::launch::async, [this, &tone, options, name] { return render (tone, options, name); });
        };

        auto firstRender = renderAside (moving, "moving1.wav");
        auto secondRender = renderAside (moving, "moving2.wav");
        std::vector<std::future<juce::AudioBuffer<float>>> stillRenders;
        // Four still sources a quarter turn apart, each written to its own output file.
        for (const auto* azimuth : { "-90", "0", "90", "180" })
            stillRenders.push_back (renderAside ({ "--block", "64", "--set", "Distance=1", "--set", juce::String ("Azimuth=") + azimuth },
                                                 juce::String ("still") + azimuth + ".wav"));

        auto first = firstRender.get();
        const auto second = secondRender.get();
        ASSERT_EQ (first.getNumSamples(), frames);
        ASSERT_EQ (second.getNumSamples(), frames);

        bool identical = true;
        // memcmp demands bit-identical samples, not merely close ones.
        for (int ch = 0; ch < 2; ++ch)
            identical = identical && std::memcmp (first.getReadPointer (ch), second.getReadPointer (ch), sizeof (float) * frames) == 0;
        EXPECT_TRUE (identical) << "two renders of the same command differ";

        // The steepest step of a still source, wherever it stands, bounds the moving one's: a
        // click at a hand-over would stand far above it.
        float stillStep = 0.0f;
        float quietestStill = std::numeric_limits<float>::max();
        // Combined level of both ears: the hypotenuse of the two channels' RMS.
        const auto level = [] (const juce::AudioBuffer<float>& b) { return std::hypot (b.getRMSLevel (0, 0, b.getNumSamples()), b.getRMSLevel (1, 0, b.getNumSamples())); };
        for (auto& stillRender : stillRenders)
        {
            auto still = stillRender.get();
            ASSERT_EQ (still.getNumSamples(), frames);
            // A view, without copying, of the 19200 frames from 4800 on, leaving out the first 0.1
            // s where a render settles.
            juce::AudioBuffer<float> settled (still.getArrayOfWritePointers(), 2, 4800, frames - 4800);
            stillStep = std::max (stillStep, largestStep (settled));
            quietestStill = std::min (quietestStill, level (settled));
        }

        juce::AudioBuffer<float> movingPart (first.getArrayOfWritePointers(), 2, 4800, first.getNumSamples() - 4800);
        // The moving render's steepest step may exceed the steepest still one by less than 20%.
        EXPECT_LT (largestStep (movingPart), 1.2f * stillStep);

        // Without this, a moving render that lost its data (silence) would pass both checks
        // above: circling the head, the source is never much quieter than where it is quietest.
        EXPECT_GT (level (movingPart), 0.5f * quietestStill);
    }

    INSTANTIATE_TEST_SUITE_P (Formats, DeliverableDirectPath, testing::Values (vst3, vst2, unity), formatName);
}
