/*
 * Tests the processor's saved-state block: the layout getStateInformation writes, how
 * setStateInformation matches attributes and which values it takes, and which blocks it refuses or
 * treats as missing. stateBlock builds a block by hand from any XML text and any length field, so
 * each test feeds exactly the bytes it wants. Refusal tests check that a known value (the default,
 * or one set just before) is still there afterwards, and the last tests run audio after each
 * restore to see that nothing non-finite or silent reaches the output.
 */
#include <cmath>

#include "ProcessorFixture.h"
#include "core/SavedStateReader.h"

namespace
{
    // Lays out a block as the processor expects: the magic word, a 32-bit little-endian length,
    // the UTF-8 text and a zero byte. By default the length is the text's byte count plus one; a
    // lengthField of 0 or more replaces it, so a test can state a wrong length.
    juce::MemoryBlock stateBlock (const juce::String& xmlText, int lengthField = -1)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (lengthField >= 0 ? lengthField : (int) xmlText.getNumBytesAsUTF8() + 1);
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        // flush trims the block to the bytes actually written; without it the block could keep
        // extra reserved space at its end.
        out.flush();
        return block;
    }

    // Builds the one-line document the processor itself writes: the declaration, one space, and a
    // self-closing root tag carrying the given attributes.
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

    // The length counts the text only, so the block is 4 magic bytes + 4 length bytes + length + 1
    // zero byte, which is why it must equal the size minus 9.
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

    // Values are written as decimal text with at least one digit after the point: 1 becomes "1.0"
    // and 0 becomes "0.0".
    EXPECT_EQ (xml->getStringAttribute ("F6"), "0.625");
    EXPECT_EQ (xml->getStringAttribute ("F2"), "1.0");
    EXPECT_EQ (xml->getStringAttribute ("B0"), "0.0");
}

// The root tag is matched in any case, but attribute names must match exactly; an unknown name
// such as F99 is skipped, and the other attributes are still read.
TEST_F (State, RestoreReadsAttributesExactlyAndTheTagInAnyCase)
{
    param ("B0").setValue (1.0f);
    const auto block = stateBlock (stateXml ("zentrovapluginsettings",
                                             "b0=\"0\" F8=\"1.5\" I2=\"7\" I0=\"0.0\" F99=\"3\" F2=\"0.25\""));
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (param ("B0").getValue(), 1.0f);   // "b0" is not "B0": left as it was
    // Stored values are normalised, so 1.5 becomes 1.5 × 360 − 180 = 360 degrees and is kept
    // unwrapped.
    EXPECT_EQ (dynamic_cast<AudioParameterFloat2&> (param ("F8")).getPlainValue(), 360.0f);
    // 7 lies beyond the normalised range and is clamped to the parameter's maximum.
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I2")).getPlainValue(),
               dynamic_cast<CustomAudioParamInt&> (param ("I2")).getMaximum());
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I0")).getPlainValue(), 0);
    EXPECT_EQ (param ("F2").getValue(), 0.25f);
}

// Restoring the same block twice into a second processor must give the same 33 values both times,
// equal to the source's.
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

// The length field claims 100000 bytes; only the bytes present are read, and the attribute still
// lands.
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

// The blocks run one after another on the same processor; F2 starts at its default 1.0, so any
// block that restored F2="0.5" even partly would show.
TEST_F (State, MalformedBlocksLeaveEveryParameterAlone)
{
    const auto valid = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", "F2=\"0.5\""));
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto negativeLength = valid;
    juce::ByteOrder::littleEndianInt (negativeLength.getData());
    // Byte 7 is the top byte of the little-endian length, so 0x80 there makes the length negative.
    static_cast<unsigned char*> (negativeLength.getData())[7] = 0x80;

    // "cut short" drops the last 12 bytes, which removes the zero byte, the end of the tag and the
    // whole F2 attribute.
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

struct RestoredValue
{
    const char* id;
    const char* text;
    float expected; // the normalised value after the restore
};

// A value counts as missing when the parameter keeps its default afterwards; the cases mark where
// a number is clamped or wrapped and where it is refused.
TEST_F (State, ValuesThatCouldSilenceOrPoisonTheOutputCountAsMissing)
{
    // Defaults: F2 1, F3 0.5, F4 and F5 40/55, F8 0.5, B0 0, I2 the first file.
    const auto gainDefault = 40.0f / 55.0f;

    const RestoredValue cases[] = {
        // Not a number at all: missing, not 0 (the bottom of the range).
        { "F8", "", 0.5f }, { "F8", "abc", 0.5f }, { "F8", "north", 0.5f }, { "F8", "1.5abc", 0.5f },
        { "F8", "0x10", 0.5f }, { "F8", "nan", 0.5f }, { "F8", "inf", 0.5f }, { "F8", "-inf", 0.5f },
        // Numbers whose angle is not finite in single precision.
        { "F8", "1e300", 0.5f }, { "F8", "3e37", 0.5f },
        // Gains and the exponent beyond their range would overflow the gains or give 0/0.
        { "F5", "1e30", gainDefault }, { "F5", "-1e30", gainDefault },
        { "F4", "1e30", gainDefault }, { "F4", "-1e30", gainDefault },
        { "F3", "1e30", 0.5f }, { "F3", "-1e30", 0.5f }, { "F3", "1.01", 0.5f },
        { "F2", "1.2", 1.0f },
        // Angles more than one turn beyond their range mean nothing any more.
        { "F8", " -2.5e0 ", 0.5f }, { "F8", "2.01", 0.5f }, { "F8", "1e30", 0.5f }, { "F8", "-1e30", 0.5f },
        { "F7", "-3", 0.5f }, { "F7", "1e30", 0.5f },
        // Taken: angles wrap up to a turn beyond their range, integers clamp, switches are
        // stored as off or on.
        { "F8", "1.5", 1.5f }, { "F8", "2", 2.0f }, { "F8", "-0.75", -0.75f }, { "F7", "3", 3.0f }, { "F7", "-2", -2.0f },
        { "F3", "0.25", 0.25f }, { "F4", "1", 1.0f }, { "F4", "0", 0.0f },
        { "I0", "7", 1.0f }, { "I0", "1e30", 1.0f }, { "I0", "-1e30", 0.0f },
        { "B0", "1e30", 1.0f }, { "B0", "3.4e38", 1.0f }, { "B0", "0.5", 1.0f }, { "B0", "0.7", 1.0f },
        { "B0", "0.49", 0.0f }, { "B0", "-7", 0.0f }, { "B0", "-1e30", 0.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh processor for each case, so an earlier restore cannot make a refused value look
        // like the default.
        processor = std::make_unique<PluginProcessor>();
        const auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", juce::String (c.id) + "=\"" + c.text + "\""));
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (param (c.id).getValue(), c.expected) << c.id << "=\"" << c.text << "\"";
    }
}

// Restores four sets of extreme values in turn; after each, four blocks of constant input must be
// finite everywhere and reach a peak above 0.01.
TEST_F (State, OutOfRangeRestoresLeaveTheOutputFinite)
{
    // No HRTF set is beside the unit tests: without its HRIR filtering the direct path plays.
    setSwitch ("B4", true);
    prepare();

    for (const auto* attributes : { "F5=\"1e30\" F4=\"1e30\" F3=\"1e30\"", "F5=\"-1e30\" F4=\"-1e30\" F3=\"-1e30\"",
                                    "F9=\"-1e30\" F11=\"-5\" F12=\"-5\" F13=\"-1\" F6=\"-1\"",
                                    "F8=\"1e30\" F7=\"-1e30\"" })
    {
        const auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", attributes));
        processor->setStateInformation (block.getData(), (int) block.getSize());

        float peak = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            // The peak is taken over all four blocks, so output that only rises after the first
            // block still counts.
            const auto out = run (constantBlock (0.25f, 0.25f));
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < blockSize; ++k)
                {
                    ASSERT_TRUE (std::isfinite (out.getSample (ch, k))) << attributes;
                    peak = juce::jmax (peak, std::abs (out.getSample (ch, k)));
                }
        }

        EXPECT_GT (peak, 0.01f) << attributes << ": the output fell silent";
    }
}

// Each of these blocks must be refused as a whole, so F2 is set to 1.0 before every case and must
// still read 1.0 after it.
TEST_F (State, BlocksTheParserCannotSafelyReadAreRefusedBeforeParsing)
{
    // The root holds depth levels of <a>, so the document nests depth + 1 levels: maxNesting is
    // one too deep, and maxNesting − 1 at the end is the deepest accepted.
    auto nested = [] (int depth)
    {
        std::string open, close;
        for (int i = 0; i < depth; ++i)
        {
            open += "<a>";
            close += "</a>";
        }
        return juce::String ("<?xml version=\"1.0\"?><ZENTROVAPLUGINSETTINGS F2=\"0.5\">" + open + close + "</ZENTROVAPLUGINSETTINGS>");
    };

    // The length field counts the text and the appended bytes, and no zero byte is added, so the
    // given bytes are the last ones read.
    auto withTrailingBytes = [] (const juce::String& xml, std::initializer_list<unsigned char> bytes)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) (xml.getNumBytesAsUTF8() + bytes.size()));
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        for (auto b : bytes)
            out.writeByte ((char) b);
        out.flush();
        return block;
    };

    const auto valid = stateXml ("ZENTROVAPLUGINSETTINGS", "F2=\"0.5\"");
    // An attribute with maxXmlBytes characters in its value, so any document that contains it
    // exceeds the size limit.
    const juce::String padding ("P=\"" + std::string (SavedStateReader::maxXmlBytes, 'x') + "\" ");

    const BadState cases[] = {
        { "nested 200000 deep", stateBlock (nested (200000)) },
        { "nested one level too deep", stateBlock (nested (SavedStateReader::maxNesting)) },
        { "larger than the limit", stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", padding + "F2=\"0.5\"")) },
        { "ends in a UTF-8 lead byte", withTrailingBytes (valid, { 0xe2 }) },
        { "ends in a cut-off sequence", withTrailingBytes (valid, { 0xf0, 0x9f, 0x98 }) },
        { "invalid UTF-8 inside", withTrailingBytes ("<ZENTROVAPLUGINSETTINGS F2=\"0.5\" X=\"", { 0xc0, 0xaf, '"', '/', '>', 0 }) },
        { "document type", stateBlock ("<!DOCTYPE a [<!ENTITY e \"<a/>\">]><ZENTROVAPLUGINSETTINGS F2=\"0.5\"/>") },
        { "unknown entity", stateBlock ("<ZENTROVAPLUGINSETTINGS F2=\"0.5\">&<a><a>;</ZENTROVAPLUGINSETTINGS>") },
    };

    for (const auto& c : cases)
    {
        param ("F2").setValue (1.0f);
        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (param ("F2").getValue(), 1.0f) << c.what;
    }

    // Up to the limit, nesting is read as before.
    const auto deepest = stateBlock (nested (SavedStateReader::maxNesting - 1));
    processor->setStateInformation (deepest.getData(), (int) deepest.getSize());
    EXPECT_EQ (param ("F2").getValue(), 0.5f);
}

// Ten thousand unknown attributes come before F2, and F2 must still be found and restored.
TEST_F (State, HugeAttributeListsAreHandled)
{
    juce::String attributes;
    for (int i = 0; i < 10000; ++i)
        attributes << "X" << i << "=\"" << i << "\" ";

    const auto block = stateBlock (stateXml ("ZENTROVAPLUGINSETTINGS", attributes + "F2=\"0.75\""));
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (param ("F2").getValue(), 0.75f);
}

// Two thousand rounds from a fixed seed, so a failing round repeats. Each round overwrites random
// bytes of a real saved block and, half the time, passes a random shorter size. Every parameter,
// the derived source position and one processed block must all stay finite.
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

        // The loop runs 1 + nextInt (8) times, giving 1 to 8 overwrites, which may land on the
        // same byte.
        for (int flips = 1 + random.nextInt (8); --flips >= 0;)
            bytes[random.nextInt ((int) mutated.getSize())] = (unsigned char) random.nextInt (256);

        // nextInt (size + 1) gives any size from 0 to the whole block.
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
