#include <cmath>

#include "ProcessorFixture.h"

namespace
{
    juce::MemoryBlock stateBlock (const juce::String& xmlText, int lengthField = -1)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (lengthField >= 0 ? lengthField : (int) xmlText.getNumBytesAsUTF8() + 1);
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return block;
    }

    juce::String stateXml (const juce::String& tag, const juce::String& attributes)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " " + attributes + "/>";
    }
}

using State = ProcessorFixture;

TEST_F (State, FreshProcessorSavesEveryParameterInHostOrder)
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZENTROVAPLUGINSETTINGS "));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 33);

    const char* order[] = { "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10", "B11", "B12",
                            "I0", "I1", "I2", "I3", "I4",
                            "F2", "F3", "F4", "F5", "F51", "F52", "F53", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13" };

    for (int i = 0; i < 33; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);

    EXPECT_EQ (xml->getStringAttribute ("F6"), "0.625");
    EXPECT_EQ (xml->getStringAttribute ("F2"), "1.0");
    EXPECT_EQ (xml->getStringAttribute ("B0"), "0.0");
}

TEST_F (State, RestoreReadsAttributesExactlyAndTheTagInAnyCase)
{
    param ("B0").setValue (1.0f);
    const auto block = stateBlock (stateXml ("zentrovapluginsettings",
                                             "b0=\"0\" F8=\"1.5\" I2=\"7\" I0=\"0.0\" F99=\"3\" F2=\"0.25\""));
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (param ("B0").getValue(), 1.0f);   // "b0" is not "B0": left as it was
    EXPECT_EQ (dynamic_cast<AudioParameterFloat2&> (param ("F8")).getPlainValue(), 360.0f);
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I2")).getPlainValue(),
               dynamic_cast<CustomAudioParamInt&> (param ("I2")).getMaximum());
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I0")).getPlainValue(), 0);
    EXPECT_EQ (param ("F2").getValue(), 0.25f);
}

TEST_F (State, RoundTripIsIdempotent)
{
    param ("F7").setValue (0.8f);
    param ("I4").setValue (0.5f);
    param ("B6").setValue (1.0f);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    PluginProcessor other;
    for (int i = 0; i < 2; ++i)
    {
        other.setStateInformation (saved.getData(), (int) saved.getSize());

        for (int p = 0; p < 33; ++p)
            EXPECT_EQ (other.getParameters()[p]->getValue(), processor->getParameters()[p]->getValue()) << p;
    }
}

TEST_F (State, LengthFieldBeyondTheDataReadsWhatIsThere)
{
    auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", "F2=\"0.5\""), 100000);
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (param ("F2").getValue(), 0.5f);
}

struct BadState
{
    const char* what;
    juce::MemoryBlock block;
};

TEST_F (State, MalformedBlocksLeaveEveryParameterAlone)
{
    const auto valid = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", "F2=\"0.5\""));
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto negativeLength = valid;
    juce::ByteOrder::littleEndianInt (negativeLength.getData());
    static_cast<unsigned char*> (negativeLength.getData())[7] = 0x80;

    const BadState cases[] = {
        { "empty", {} },
        { "header only", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "negative length", negativeLength },
        { "zero length", stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", "F2=\"0.5\""), 0) },
        { "not XML", stateBlock ("this is not xml F2=0.5") },
        { "cut short", juce::MemoryBlock (valid.getData(), valid.getSize() - 12) },
        { "other root", stateBlock (stateXml ("OTHERSETTINGS", "F2=\"0.5\"")) },
    };

    for (const auto& c : cases)
    {
        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (param ("F2").getValue(), 1.0f) << c.what;
    }
}

TEST_F (State, NonFiniteValuesAreNotRestored)
{
    // A state cannot carry a value the processing could not use: such attributes count as
    // missing, so the parameter keeps its value.
    for (const auto* value : { "nan", "inf", "-inf", "1e300", "3e37" })   // 3e37 x 360 degrees overflows
    {
        const auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS",
                                                 juce::String ("F8=\"") + value + "\" F4=\"" + value + "\""));
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (param ("F8").getValue(), 0.5f) << value;
        EXPECT_TRUE (std::isfinite (param ("F4").getValue())) << value;
    }

    const auto text = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", "F8=\"north\""));
    processor->setStateInformation (text.getData(), (int) text.getSize());
    EXPECT_EQ (param ("F8").getValue(), 0.0f);   // text reads as 0: the bottom of the range
}

TEST_F (State, HugeAttributeListsAreHandled)
{
    juce::String attributes;
    for (int i = 0; i < 10000; ++i)
        attributes << "X" << i << "=\"" << i << "\" ";

    const auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", attributes + "F2=\"0.75\""));
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (param ("F2").getValue(), 0.75f);
}

TEST_F (State, MutatedBlocksNeverReachTheOutputAsNonFiniteSamples)
{
    prepare();
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    juce::Random random (20261213);

    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock mutated (saved);
        auto* bytes = static_cast<unsigned char*> (mutated.getData());

        for (int flips = 1 + random.nextInt (8); --flips >= 0;)
            bytes[random.nextInt ((int) mutated.getSize())] = (unsigned char) random.nextInt (256);

        const auto size = random.nextBool() ? (int) mutated.getSize() : random.nextInt ((int) mutated.getSize() + 1);
        processor->setStateInformation (mutated.getData(), size);

        // Whatever was restored is a usable value: nothing non-finite reaches the engine.
        for (auto* p : processor->getParameters())
            ASSERT_TRUE (std::isfinite (p->getValue())) << "round " << round;

        const auto position = processor->getSourcePosition();
        ASSERT_TRUE (std::isfinite (position.azimuth) && std::isfinite (position.elevation)
                     && std::isfinite (position.distance)) << "round " << round;

        auto block = run (constantBlock (0.5f, -0.5f));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "round " << round;
    }
}
