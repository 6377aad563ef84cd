/*
 * Tests the processor's parameters as a host sees them: their order, IDs, names, labels and
 * normalised defaults; how continuous and integer parameters store, round, clamp and parse values;
 * how names are cut; when setting a plain value notifies listeners; and that single-value
 * selectors still report numbers. Each test gets a new processor from the fixture, finds
 * parameters by ID through param, and casts to AudioParameterFloat2 or CustomAudioParamInt where
 * it needs plain values.
 */
#include <cmath>

#include "ProcessorFixture.h"

using Parameters = ProcessorFixture;

TEST_F (Parameters, RegisteredInHostOrderWithTheirRanges)
{
    // A negative defaultValue means the default is not checked.
    struct Row { const char* id; const char* name; const char* label; float defaultValue; };

    // Defaults are normalised: (default - minimum) / (maximum - minimum).
    const Row rows[] = {
        { "B0", "Bypass", "", 0.0f }, { "B1", "Bypass ILD", "", 0.0f }, { "B2", "Bypass ITD", "", 0.0f },
        { "B3", "Bypass DistGain", "", 0.0f }, { "B4", "Bypass HRIR", "", 0.0f }, { "B5", "Bypass Parallax", "", 0.0f },
        { "B6", "Bypass Reverb", "", 0.0f }, { "B7", "Reverb Only", "", 0.0f }, { "B8", "ITD Individualization", "", 0.0f },
        { "B9", "Micro Oscillations", "", 0.0f }, { "B10", "Bypass Interpolation", "", 0.0f },
        { "B11", "Bypass Doppler", "", 0.0f }, { "B12", "Bypass Air Absorption", "", 0.0f },
        { "I0", "Reverb Order", "", 1.0f / 3.0f }, { "I1", "View ID", "", 0.0f },
        { "I2", "HRTF ID", "", 0.0f }, { "I3", "Room ID", "", -1.0f /* depends on the files */ },
        { "I4", "Channel Mapping Configuration", "", 1.0f },
        { "F2", "Wet", "%", 1.0f }, { "F3", "Dist Gain Exponent", "", 0.5f }, { "F4", "Gain", "dB", 40.0f / 55.0f },
        { "F5", "Reverb Gain", "dB", 40.0f / 55.0f }, { "F51", "Reverb Gain Low", "dB", 40.0f / 55.0f },
        { "F52", "Reverb Gain Med", "dB", 40.0f / 55.0f }, { "F53", "Reverb Gain High", "dB", 40.0f / 55.0f },
        { "F6", "Head Circum", "mm", 0.625f }, { "F7", "Elevation", "\xc2\xb0", 0.5f }, { "F8", "Azimuth", "\xc2\xb0", 0.5f },
        { "F9", "Distance", "m", (0.3f - 0.1f) / 9.9f }, { "F10", "Zoom", "", 1.0f },
        { "F11", "Min Distance Attenuation", "", 0.0f }, { "F12", "Max Distance Attenuation", "", 1.0f },
        { "F13", "Ir Crossfade Duration", "", (0.05f - 0.01f) / 0.99f },
    };

    const auto& params = processor->getParameters();
    // Checked first so that indexing rows by i stays in bounds and any extra or missing parameter
    // fails here.
    ASSERT_EQ (params.size(), (int) std::size (rows));

    for (int i = 0; i < params.size(); ++i)
    {
        // ASSERT stops the test before a parameter without an ID is dereferenced.
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), rows[i].id);
        EXPECT_EQ (p->getName (100), rows[i].name);
        // Labels are written as UTF-8 bytes, so they are converted with CharPointer_UTF8 before
        // comparing, or non-ASCII labels would not match.
        EXPECT_EQ (p->getLabel(), juce::String (juce::CharPointer_UTF8 (rows[i].label)));

        // Skips the rows whose default depends on the files found.
        if (rows[i].defaultValue >= 0.0f)
        {
            EXPECT_NEAR (p->getDefaultValue(), rows[i].defaultValue, 1.0e-6f) << rows[i].id;
        }

        // Every parameter, selectors without files included, must report a number.
        EXPECT_FALSE (std::isnan (p->getValue())) << rows[i].id;
    }
}

TEST_F (Parameters, ContinuousValuesAreStoredUnclamped)
{
    auto& wet = dynamic_cast<AudioParameterFloat2&> (param ("F2"));
    // 1.5 lies above the normalised range, yet it is kept as given, and the plain value follows it
    // to 150.
    wet.setValue (1.5f);
    EXPECT_EQ (wet.getValue(), 1.5f);
    EXPECT_EQ (wet.getPlainValue(), 150.0f);

    auto& gain = dynamic_cast<AudioParameterFloat2&> (param ("F4"));
    // With a 55 dB span and default 40 / 55, 12.5 dB maps to (12.5 + 40) / 55 = 52.5 / 55.
    EXPECT_NEAR (gain.getValueForText ("12.5"), 52.5f / 55.0f, 1.0e-6f);
    // getText is called through the base class, as a host calls it.
    auto& asHostSeesIt = static_cast<juce::AudioProcessorParameter&> (gain);
    EXPECT_EQ (asHostSeesIt.getText (gain.getValueForText ("12.5"), 100), "12.50");
    // Text that does not parse gives the default's normalised value.
    EXPECT_NEAR (gain.getValueForText ("not a number"), 40.0f / 55.0f, 1.0e-6f);
    // For Distance, text that does not parse gives a value below 0, unlike Gain.
    EXPECT_LT (dynamic_cast<AudioParameterFloat2&> (param ("F9")).getValueForText ("x"), 0.0f);
}

TEST_F (Parameters, NamesAreCutToTheRequestedLength)
{
    EXPECT_EQ (param ("F7").getName (4), "Elev");
    // A length of 0 gives an empty name.
    EXPECT_EQ (param ("F7").getName (0), "");
    EXPECT_EQ (param ("I4").getName (7), "Channel");
}

struct IntCase
{
    const char* id;
    float normalised;
    int expected;
};

class IntegerRounding : public ProcessorFixture, public ::testing::WithParamInterface<IntCase> {};

TEST_P (IntegerRounding, RoundsHalvesToEvenAndClamps)
{
    const auto c = GetParam();
    auto& p = dynamic_cast<CustomAudioParamInt&> (param (c.id));
    p.setValue (c.normalised);
    EXPECT_EQ (p.getPlainValue(), c.expected);
}

// The -1 and 2 rows show that out-of-range normalised values clamp to I0's ends, 0 and 3.
INSTANTIATE_TEST_SUITE_P (Cases, IntegerRounding, ::testing::Values (
    IntCase { "I0", 0.5f, 2 },     // 1.5 rounds to 2
    IntCase { "I4", 0.25f, 2 },    // 1.5 rounds to 2
    IntCase { "I4", 0.75f, 2 },    // 2.5 rounds to 2
    IntCase { "I0", -1.0f, 0 },
    IntCase { "I0", 2.0f, 3 },
    IntCase { "I1", 0.5f, 0 }));   // 0.5 rounds to 0

TEST_F (Parameters, IntegerText)
{
    auto& order = dynamic_cast<CustomAudioParamInt&> (param ("I0"));
    // 0.5 over 0..3 is 1.5, which rounds to 2.
    EXPECT_EQ (order.getText (0.5f, 100), "2");
    // 7 lies above the maximum and clamps to 1.
    EXPECT_EQ (order.getValueForText ("7"), 1.0f);
    EXPECT_EQ (order.getValueForText ("x"), 0.0f);
    // Leading spaces and trailing letters are skipped: 2 over a span of 3 gives 2 / 3.
    EXPECT_EQ (order.getValueForText ("  2abc"), 2.0f / 3.0f);
    // Four steps, one for each of the values 0 to 3.
    EXPECT_EQ (order.getNumSteps(), 4);
}

namespace
{
    // Counts value changes only; gesture calls are ignored.
    struct NotificationCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++count; }
        void parameterGestureChanged (int, bool) override {}
        int count = 0;
    };
}

TEST_F (Parameters, SetPlainValueNotifiesTheHost)
{
    NotificationCounter counter;

    auto& azimuth = dynamic_cast<AudioParameterFloat2&> (param ("F8"));
    azimuth.addListener (&counter);
    azimuth.setPlainValue (azimuth.getPlainValue());   // unchanged: still notifies
    EXPECT_EQ (counter.count, 1);
    azimuth.setPlainValue (90.0f);
    EXPECT_EQ (counter.count, 2);
    // 90 maps to 0.75 on Azimuth's range.
    EXPECT_EQ (azimuth.getValue(), 0.75f);
    azimuth.removeListener (&counter);

    auto& order = dynamic_cast<CustomAudioParamInt&> (param ("I0"));
    order.addListener (&counter);
    order.setPlainValue (order.getPlainValue());         // unchanged: nothing at all
    EXPECT_EQ (counter.count, 2);
    order.setPlainValue (9);                              // clamped into the range
    EXPECT_EQ (counter.count, 3);
    EXPECT_EQ (order.getPlainValue(), 3);
    order.removeListener (&counter);
}

TEST_F (Parameters, ListSizedIntegersStaySaneWithoutFiles)
{
    // With no file or one file the selectors span a single value; what they report to hosts
    // must still be a number.
    for (auto* id : { "I2", "I3" })
    {
        auto& p = dynamic_cast<CustomAudioParamInt&> (param (id));
        // Only a selector whose range has collapsed to a single value is checked.
        if (p.getMaximum() > p.getMinimum())
            continue;

        for (const float v : { 0.0f, 0.5f, 1.0f })
        {
            p.setValue (v);
            // The plain value stays 1 for any normalised input, and the normalised value reads
            // back as 0 rather than NaN.
            EXPECT_EQ (p.getPlainValue(), 1);
            EXPECT_EQ (p.getValue(), 0.0f);
        }

        EXPECT_EQ (p.getDefaultValue(), 0.0f);
        EXPECT_EQ (p.getValueForText ("5"), 0.0f);
        // At least one step is reported even when only one value exists.
        EXPECT_GE (p.getNumSteps(), 1);
    }
}
