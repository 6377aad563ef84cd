/*
 * Builds VST3 component-state bytes by hand and checks that isReadableVst3ComponentState accepts
 * the well-formed layouts and refuses every one whose size, offset or count field reaches past the
 * data. The helpers nest: chunk() joins the processor block and the wrapper's private section,
 * bank() wraps content in a "CcnK" bank, headed() puts the "VstW" header in front, and preset()
 * embeds a whole state in a preset file with a chunk list. The truncation test checks every prefix
 * of a state.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "core/Vst3StateCheck.h"

namespace
{
    using Bytes = std::vector<unsigned char>;

    void append (Bytes& b, const Bytes& more) { b.insert (b.end(), more.begin(), more.end()); }
    void appendText (Bytes& b, const char* text, bool withZero = false) { b.insert (b.end(), text, text + std::strlen (text) + (withZero ? 1 : 0)); }

    // Most significant byte first: 0x904 is written as 00 00 09 04.
    void bigEndian32 (Bytes& b, juce::uint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((unsigned char) (v >> shift));
    }

    // Writes the numBytes lowest bytes, least significant first.
    void littleEndian (Bytes& b, juce::uint64 v, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            b.push_back ((unsigned char) (v >> (8 * i)));
    }

    // Lays out the processor block: "VC2!", a 4-byte length that excludes the zero, the text and
    // its zero; sizeof (xml) − 1 drops the terminator from the count.
    Bytes processorBlock()
    {
        const char xml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZENTROVAPLUGINSETTINGS F2=\"0.5\"/>";
        Bytes b;
        appendText (b, "VC2!");
        littleEndian (b, sizeof (xml) - 1, 4);
        appendText (b, xml, true);
        return b;
    }

    /** The wrapper's private section: a tree "JUCEPrivateData" holding "Bypass" = false. */
    Bytes privateSection (const Bytes& tree)
    {
        // The section is eight zero bytes, the tree, the tree's size as 8 little-endian bytes, and
        // the name as a trailer with no zero.
        Bytes b (8, 0);
        append (b, tree);
        littleEndian (b, tree.size(), 8);
        appendText (b, "JUCEPrivateData");
        return b;
    }

    // The default bytes give the well-formed tree; the cases below pass other value or child bytes
    // to build malformed ones.
    Bytes bypassTree (Bytes value = { 0x01, 0x01, 0x03 }, Bytes children = { 0x00 })
    {
        Bytes t;
        appendText (t, "JUCEPrivateData", true);
        append (t, { 0x01, 0x01 }); // one property
        appendText (t, "Bypass", true);
        append (t, value);
        append (t, children);
        return t;
    }

    Bytes chunk() { auto c = processorBlock(); append (c, privateSection (bypassTree())); return c; }

    // The size field counts everything after the first 8 bytes: 152 header bytes plus the content.
    // The header is zero-padded to 156 bytes, then chunkSize is written apart from the content, so
    // a case can make the two disagree.
    Bytes bank (const Bytes& content, juce::uint32 chunkSize, const char* kind = "FBCh")
    {
        Bytes b;
        appendText (b, "CcnK");
        bigEndian32 (b, 152 + (juce::uint32) content.size());
        appendText (b, kind);
        for (auto v : { 2u, 0x7a766f72u, 0x904u, 1u, 0u })
            bigEndian32 (b, v);
        b.resize (156, 0);
        bigEndian32 (b, chunkSize);
        append (b, content);
        return b;
    }

    // The bank follows a 16-byte header: "VstW", the header length, then two more fields.
    Bytes headed (const Bytes& bankBytes, juce::uint32 headerLength = 8)
    {
        Bytes b;
        appendText (b, "VstW");
        bigEndian32 (b, headerLength);
        bigEndian32 (b, 1);
        bigEndian32 (b, 0);
        append (b, bankBytes);
        return b;
    }

    Bytes state() { const auto c = chunk(); return headed (bank (c, (juce::uint32) c.size())); }

    /** A preset file: header, the component state, then the chunk list with one "Comp" entry. */
    Bytes preset (const Bytes& component, juce::uint64 offset = 48, juce::uint64 size = 0, juce::uint32 listOffsetDelta = 0,
                  juce::uint32 numEntries = 1)
    {
        // The header is "VST3", a 4-byte 1 and padding to 40 bytes, then the 8-byte list offset,
        // 48 + the component size + listOffsetDelta. The component follows at byte 48, then
        // "List", the entry count and one "Comp" entry whose size defaults to the component's own.
        Bytes b;
        appendText (b, "VST3");
        littleEndian (b, 1, 4);
        b.resize (40, '0');
        littleEndian (b, 48 + component.size() + listOffsetDelta, 8);
        append (b, component);
        appendText (b, "List");
        littleEndian (b, numEntries, 4);
        appendText (b, "Comp");
        littleEndian (b, offset, 8);
        littleEndian (b, size != 0 ? size : component.size(), 8);
        return b;
    }

    struct StateCase
    {
        const char* name;
        Bytes bytes;
        bool readable;
    };

    bool check (const Bytes& b) { return isReadableVst3ComponentState (b.data(), b.size()); }
}

TEST (Vst3StateCheck, WellFormedStatesPassAndEverySizeFieldIsCheckedAgainstTheData)
{
    const auto c = chunk();
    const auto fullSize = (juce::uint32) c.size();
    auto bareWithPrivate = processorBlock();
    append (bareWithPrivate, privateSection (bypassTree()));
    auto privateTooLarge = state();
    littleEndian (privateTooLarge, 0, 0);
    // The private section ends in its 8-byte size field and the 15-byte name, so the field starts
    // 23 bytes before the end; all 0xff claims a section larger than the chunk.
    const auto sizeField = privateTooLarge.size() - 15 - 8;
    for (int i = 0; i < 8; ++i)
        privateTooLarge[sizeField + (size_t) i] = 0xff;

    const auto whole = state();

    // A bare processor block is accepted with or without the private section, and so is a two-byte
    // block too short to hold even a header.
    const StateCase cases[] = {
        { "this version's state", state(), true },
        { "a VST2 chunk bank without the header", bank (c, fullSize), true },
        { "a bank with an empty chunk", headed (bank ({}, 0)), true },
        { "a preset file", preset (state()), true },
        { "a bare processor block", processorBlock(), true },
        { "a bare block with the private section", bareWithPrivate, true },
        { "a tiny bare block", { 'V', 'C' }, true },
        { "nothing", {}, false },
        { "header length 0x7ffffff0", headed (bank (c, fullSize), 0x7ffffff0), false },
        { "header length past the end", headed (bank (c, fullSize), 300 + fullSize), false },
        { "chunk size 0x80000000", headed (bank (c, 0x80000000u)), false },
        { "chunk size one past the data", headed (bank (c, fullSize + 1)), false },
        { "bank header cut short", Bytes (whole.begin(), whole.begin() + 100), false },
        { "a parameter bank", headed (bank (c, fullSize, "FxBk")), false },
        { "private section larger than the chunk", privateTooLarge, false },
        { "private tree with a child", headed (bank ([] { auto b = processorBlock(); append (b, privateSection (bypassTree ({ 0x01, 0x01, 0x03 }, { 0x01, 0x01 }))); return b; }(), fullSize + 1)), false },
        { "private value claiming 2 GB of binary", [] { auto b = processorBlock(); append (b, privateSection (bypassTree ({ 0x04, 0xff, 0xff, 0xff, 0x7f, 0x08 }))); return b; }(), false },
        { "private count negative", [] { auto b = processorBlock(); append (b, privateSection (bypassTree ({ 0x81, 0x01, 0x03 }))); return b; }(), false },
        { "preset list offset past the end", preset (state(), 48, 0, 1000), false },
        { "preset list claims 2^28 entries", preset (state(), 48, 0, 0, 1u << 28), false },
        { "preset entry offset -100", preset (state(), (juce::uint64) -100, 200), false },
        { "preset entry past the end", preset (state(), 48, 100000), false },
        { "preset entry that is no headed bank", preset (processorBlock()), false },
    };

    for (const auto& sc : cases)
        EXPECT_EQ (check (sc.bytes), sc.readable) << sc.name;
}

TEST (Vst3StateCheck, EveryTruncationIsReadSafely)
{
    // Under the address sanitizer a read outside the bytes fails here. Cut anywhere in the
    // header or the bank, this version's state is refused.
    for (const auto& whole : { state(), preset (state()) })
    {
        for (size_t n = 0; n < whole.size(); ++n)
        {
            // The cut is its own vector of exactly n bytes, so any read past it leaves the
            // allocation.
            const Bytes cut (whole.begin(), whole.begin() + (long) n);
            const auto readable = check (cut);

            // Only the headed state starts with 'V' and has 'W' at index 3; any cut from 4 bytes
            // up to the end of its 16-byte header and 160-byte bank header must be refused, while
            // other cuts only have to be read without going outside the bytes.
            if (whole[0] == 'V' && whole[3] == 'W' && n >= 4 && n < 16 + 160)
                EXPECT_FALSE (readable) << n;
        }
    }
}
