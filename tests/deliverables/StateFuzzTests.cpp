// Damaged and hostile saved states, restored through the built VST3 and VST2 modules (loaded in
// this process, as their hosts load them) and through the processor itself: fixed-seed mutants
// of each format's real state. None may crash or trip the sanitizers; afterwards every
// parameter is finite and a processed block is finite. A VST3 state the gate refuses leaves
// every parameter as it was.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstcomponent.h>
#include <juce_audio_processors/format_types/VST3_SDK/public.sdk/source/common/memorystream.h>

#include "HostedPlugin.h"

namespace
{
    using Bytes = juce::MemoryBlock;

    //==============================================================================
    /** Mutations of one real state. Offsets name the size fields of the format. */
    class Mutator
    {
    public:
        // Keeps one real saved state as the base for every mutant, the byte offsets of its size
        // fields, and whether the two VST3-only forms (cases 5 and 6) may be drawn.
        Mutator (Bytes stateToMutate, std::vector<size_t> sizeFieldOffsets, bool vst3Forms)
            : state (std::move (stateToMutate)), sizeFields (std::move (sizeFieldOffsets)), withVst3Forms (vst3Forms)
        {
        }

        // Each call copies the unmutated base, so mutations never build on one another; the same
        // seed therefore yields the same sequence of mutants, and a failure can be replayed by its
        // round number.
        Bytes next (juce::Random& random)
        {
            Bytes b (state);

            switch (random.nextInt (withVst3Forms ? 7 : 5))
            {
                case 0: flipBits (b, random); break;
                // Truncates to a length from 0 to the full size inclusive: for 200 bytes, nextInt
                // (201) gives 0 to 200, so both an empty state and an untouched one can come out.
                case 1: b.setSize ((size_t) random.nextInt ((int) b.getSize() + 1)); break;
                case 2: editSizeField (b, random); break;
                case 3: replaceXml (b, random); break;
                // Flips first and truncates afterwards, so some of the flipped bits may be cut
                // away again.
                case 4: flipBits (b, random); b.setSize ((size_t) random.nextInt ((int) b.getSize() + 1)); break;
                case 5: b = otherForm (b, random); break;
                // Reached only for case 6, since case 5 is matched above; it flips bits inside the
                // other form rather than inside the original state.
                default: b = otherForm (b, random); flipBits (b, random); break;
            }

            return b;
        }

    private:
        static void flipBits (Bytes& b, juce::Random& random)
        {
            // An empty state has no byte to pick, and nextInt needs a positive range.
            if (b.isEmpty())
                return;

            // Flips 1 to 8 single bits, each at a random byte and bit position; the same bit may
            // be hit twice and cancel out.
            for (int n = 1 + random.nextInt (8); --n >= 0;)
                static_cast<unsigned char*> (b.getData())[random.nextInt ((int) b.getSize())] ^= (unsigned char) (1 << random.nextInt (8));
        }

        void editSizeField (Bytes& b, juce::Random& random) const
        {
            // Draws one of the format's size fields; the offsets list must not be empty.
            const auto offset = sizeFields[(size_t) random.nextInt ((int) sizeFields.size())];
            // Boundary values for a length: zero, tiny, near and at the sign bit, all ones,
            // exactly the state's size, one past it, and one random value.
            const juce::uint32 specials[] = { 0, 1, 8, 0x7ffffff0, 0x80000000, 0xffffffff, (juce::uint32) b.getSize(),
                                              (juce::uint32) b.getSize() + 1, (juce::uint32) random.nextInt() };
            const auto value = (juce::uint64) specials[random.nextInt ((int) std::size (specials))];
            // An 8-byte write over a 4-byte field also overwrites the 4 bytes that follow it.
            const auto width = random.nextBool() ? 4 : 8;
            const auto bigEndian = random.nextBool();

            // Stops at the end of the state, so a field near the end is only partly written. With
            // value 0x80000000 and width 4, big-endian writes 80 00 00 00 and little-endian writes
            // 00 00 00 80.
            for (int i = 0; i < width && offset + (size_t) i < b.getSize(); ++i)
                b[offset + (size_t) i] = (char) (value >> (8 * (bigEndian ? width - 1 - i : i)));
        }

        /** The processor block with other XML text: deep nesting, bad UTF-8, hostile values. */
        static void replaceXml (Bytes& b, juce::Random& random)
        {
            const auto* begin = static_cast<const char*> (b.getData());
            const auto* end = begin + b.getSize();
            const char magic[] = "VC2!";
            // The processor block starts at the 4-byte tag; the array also holds a terminating
            // zero, so the search covers only magic + 4.
            const auto* block = std::search (begin, end, magic, magic + 4);

            // Without a tag there is no block to replace, and the state stays as it is.
            if (block == end)
                return;

            std::string text;
            switch (random.nextInt (4))
            {
                case 0:
                {
                    // One draw in eight nests 100000 levels deep to stress recursive parsing;
                    // otherwise the depth is 10 to 39.
                    const auto depth = random.nextInt (8) == 0 ? 100000 : 10 + random.nextInt (30);
                    text = "<ZENTROVAPLUGINSETTINGS F2=\"0.5\">";
                    for (int i = 0; i < depth; ++i) text += "<b>";
                    for (int i = 0; i < depth; ++i) text += "</b>";
                    text += "</ZENTROVAPLUGINSETTINGS>";
                    break;
                }
                case 1:
                    text = "<ZENTROVAPLUGINSETTINGS F2=\"0.5\" F8=\"0.2\"/>";
                    // Appends a lead byte from 0xc0 to 0xf4 after the closing tag, with no
                    // continuation byte following it.
                    text += (char) (0xc0 + random.nextInt (0x35));
                    break;
                default:
                {
                    const char* values[] = { "1e30", "-1e30", "", "abc", "nan", "inf", "1e300", "3e38", "1.5", "-7" };
                    const char* ids[] = { "F2", "F3", "F4", "F5", "F51", "F6", "F7", "F8", "F9", "F11", "F12", "F13", "I0", "I2", "I3", "B0", "B6" };
                    text = "<ZENTROVAPLUGINSETTINGS";
                    // Writes 1 to 6 attributes; the same id can be drawn more than once, giving
                    // duplicate attributes.
                    for (int n = 1 + random.nextInt (6); --n >= 0;)
                        text += std::string (" ") + ids[random.nextInt ((int) std::size (ids))] + "=\"" + values[random.nextInt ((int) std::size (values))] + "\"";
                    text += "/>";
                    break;
                }
            }

            // Keeps only the bytes before the tag; everything from the old block onwards,
            // including whatever followed it, is dropped.
            Bytes replaced (begin, (size_t) (block - begin));
            // Appends to the bytes kept above instead of overwriting them.
            juce::MemoryOutputStream out (replaced, true);
            out.write (magic, 4);
            // The length counts the terminating zero written after the text.
            out.writeInt ((int) text.size() + 1);
            out.write (text.data(), text.size());
            out.writeByte (0);
            out.flush();
            b = replaced;
        }

        /** The VST3 state as another form the wrapper reads: without its header, as a preset
            file, or the bare processor block. */
        static Bytes otherForm (const Bytes& b, juce::Random& random)
        {
            // Sixteen bytes is the header that case 0 strips, so a shorter state comes back
            // unchanged.
            if (b.getSize() < 16)
                return b;

            switch (random.nextInt (3))
            {
                case 0: return Bytes (static_cast<const char*> (b.getData()) + 16, b.getSize() - 16);
                case 1:
                {
                    // Layout: "VST3", version 1, a 32-character class id, the list offset, the
                    // state, then a "List" with one "Comp" entry. 4 + 4 + 32 + 8 = 48, so the
                    // state starts at byte 48 and the list at 48 + size. Each offset, count and
                    // size is replaced by a random value with a one-in-four chance.
                    Bytes preset;
                    juce::MemoryOutputStream out (preset, false);
                    out.write ("VST3", 4);
                    out.writeInt (1);
                    out.write ("0123456789ABCDEF0123456789ABCDEF", 32);
                    const auto listOffset = 48 + b.getSize();
                    out.writeInt64 (random.nextInt (4) == 0 ? random.nextInt64() : (juce::int64) listOffset);
                    out.write (b.getData(), b.getSize());
                    out.write ("List", 4);
                    out.writeInt (random.nextInt (4) == 0 ? random.nextInt() : 1);
                    out.write ("Comp", 4);
                    out.writeInt64 (random.nextInt (4) == 0 ? random.nextInt64() : 48);
                    out.writeInt64 (random.nextInt (4) == 0 ? random.nextInt64() : (juce::int64) b.getSize());
                    out.flush();
                    return preset;
                }
                default:
                {
                    const auto* begin = static_cast<const char*> (b.getData());
                    const char magic[] = "VC2!";
                    const auto* block = std::search (begin, begin + b.getSize(), magic, magic + 4);
                    // If the tag is absent, block equals the end and the result is empty.
                    return Bytes (block, (size_t) (begin + b.getSize() - block));
                }
            }
        }

        const Bytes state;
        const std::vector<size_t> sizeFields;
        const bool withVst3Forms;
    };

    /** The processor's block inside a saved state, parsed, or null. */
    std::unique_ptr<juce::XmlElement> processorXmlIn (const Bytes& state)
    {
        // From the tag to the end of the state; when there is no tag the length is zero.
        const auto* begin = static_cast<const char*> (state.getData());
        const auto* end = begin + state.getSize();
        const char magic[] = "VC2!";
        const auto* block = std::search (begin, end, magic, magic + 4);
        return juce::AudioProcessor::getXmlFromBinary (block, (int) (end - block));
    }

    // The tag's offset, or the state's size when no tag is found.
    size_t offsetOfBlock (const Bytes& state)
    {
        const auto* begin = static_cast<const char*> (state.getData());
        const char magic[] = "VC2!";
        return (size_t) (std::search (begin, begin + state.getSize(), magic, magic + 4) - begin);
    }

    ::testing::AssertionResult processesFinitely (const std::function<void (juce::AudioBuffer<float>&)>& process)
    {
        // Two rounds, each refilled with 0.5, so that a non-finite value left in the instance by
        // the first block also shows up in the second.
        juce::AudioBuffer<float> block (2, 64);
        for (int round = 0; round < 2; ++round)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 64);

            process (block);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch;
        }

        return ::testing::AssertionSuccess();
    }

    // Fixed seed: every run draws the same mutants.
    constexpr juce::int64 seed = 20261214;
}

//==============================================================================
TEST (StateFuzz, Vst3ComponentRefusesWhatItCannotReadAndStaysFinite)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ZENTROVA_VST3_PATH);
    ASSERT_FALSE (types.isEmpty());

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 64, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->setPlayConfigDetails (2, 2, 48000.0, 64);
    instance->prepareToPlay (48000.0, 64);

    // The test uses the hosted instance's platform data directly as its VST3 component, bypassing
    // the JUCE wrapper's state handling.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (instance->getPlatformSpecificData());
    ASSERT_NE (component, nullptr);

    // Reads the component's state into a fresh stream, copies the bytes out, then releases the
    // stream.
    auto getState = [component]
    {
        auto* stream = new Steinberg::MemoryStream();
        component->getState (stream);
        Bytes bytes (stream->getData(), (size_t) stream->getSize());
        stream->release();
        return bytes;
    };

    auto setState = [component] (const Bytes& bytes)
    {
        auto* stream = new Steinberg::MemoryStream();
        stream->write (const_cast<void*> (bytes.getData()), (Steinberg::int32) bytes.getSize(), nullptr);
        const auto result = component->setState (stream);
        stream->release();
        return result;
    };

    const auto saved = getState();
    // The size field at offset 172 needs four bytes, so any usable state must be longer than 176
    // bytes.
    ASSERT_GT (saved.getSize(), 176u);
    ASSERT_EQ (setState (saved), Steinberg::kResultOk) << "this version's own state";

    // The size fields: the header length, the bank's chunk size, the processor's text length,
    // the private section's size.
    const std::vector<size_t> sizeFields { 4, 172, offsetOfBlock (saved) + 4, saved.getSize() - 15 - 8 };
    Mutator mutator (saved, sizeFields, true);
    juce::Random random (seed);
    int refused = 0;

    for (int round = 0; round < 1500; ++round)
    {
        const auto mutant = mutator.next (random);
        // The state is read just before and just after each set, so a refused mutant can be
        // compared against what it would have changed.
        const auto before = getState();
        const auto result = setState (mutant);
        const auto after = getState();

        // Only refused mutants must leave the instance as it was; accepted ones may change it.
        if (result != Steinberg::kResultOk)
        {
            ++refused;
            ASSERT_EQ (after, before) << "round " << round << ": a refused state changed the instance";
        }

        // Whatever was accepted or refused, the state read back must still hold a parsable
        // processor block with all 33 values, each one finite.
        const auto xml = processorXmlIn (after);
        ASSERT_NE (xml, nullptr) << "round " << round;
        ASSERT_EQ (xml->getNumAttributes(), 33) << "round " << round;

        for (int i = 0; i < xml->getNumAttributes(); ++i)
            ASSERT_TRUE (std::isfinite (xml->getAttributeValue (i).getDoubleValue())) << "round " << round << ": " << xml->getAttributeName (i);

        ASSERT_TRUE (processesFinitely ([&] (auto& block) { juce::MidiBuffer midi; instance->processBlock (block, midi); })) << "round " << round;
    }

    // The mutants hit both ways.
    EXPECT_GT (refused, 100);
    // Out of 1500 rounds, more than 100 and fewer than 1400 must be refused, so the mutants test
    // both refusal and acceptance.
    EXPECT_LT (refused, 1400);
}

TEST (StateFuzz, Vst2AndTheProcessorStayFinite)
{
    // The VST2 module first, then the processor without any module.
    for (const auto* path : { ZENTROVA_VST2_PATH, "internal" })
    {
        auto plugin = juce::String (path) == "internal" ? HostedPlugin::createInternal() : HostedPlugin::open (path);
        plugin->prepare (48000.0, 64);

        const auto saved = plugin->getState();
        // Only the length field at offset 4 is treated as a size field, and without the VST3 forms
        // only cases 0 to 4 are drawn.
        Mutator mutator (saved, { 4 }, false);
        juce::Random random (seed);

        for (int round = 0; round < 1000; ++round)
        {
            // Whether the state is accepted is not checked here; only finite parameters and finite
            // output are.
            plugin->setState (mutator.next (random));

            for (int i = 0; i < plugin->getNumParameters(); ++i)
                ASSERT_TRUE (std::isfinite (plugin->getParameter (i))) << path << ", round " << round << ", parameter " << i;

            ASSERT_TRUE (processesFinitely ([&] (auto& block) { plugin->process (block); })) << path << ", round " << round;
        }
    }
}
