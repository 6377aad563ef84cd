#include "Vst3StateCheck.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
    /** A view of bytes in which every read is checked. */
    struct Bytes
    {
        const unsigned char* data;
        size_t size;

        bool has (size_t offset, size_t n) const noexcept { return offset <= size && n <= size - offset; }

        bool equals (size_t offset, const char* fourCharacters) const noexcept
        {
            return has (offset, 4) && std::memcmp (data + offset, fourCharacters, 4) == 0;
        }

        uint32_t bigEndian32 (size_t offset) const noexcept
        {
            const auto* p = data + offset;
            return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
        }

        uint64_t littleEndian (size_t offset, int numBytes) const noexcept
        {
            uint64_t value = 0;
            for (int i = numBytes; --i >= 0;)
                value = (value << 8) | data[offset + (size_t) i];
            return value;
        }

        Bytes from (size_t offset, size_t n) const noexcept { return { data + offset, n }; }
    };

    constexpr size_t maxIntSize = (size_t) std::numeric_limits<int>::max();

    //==============================================================================
    /** Reads the framework's binary tree format, flat trees of scalar values only. */
    struct TreeReader
    {
        Bytes bytes;
        size_t pos = 0;

        bool string (bool mustBeNonEmpty)
        {
            const auto* start = bytes.data + pos;
            const auto* zero = static_cast<const unsigned char*> (std::memchr (start, 0, bytes.size - pos));

            if (zero == nullptr || (mustBeNonEmpty && zero == start))
                return false;

            pos += (size_t) (zero - start) + 1;
            return true;
        }

        /** A count: a byte giving the number of little-endian bytes that follow (at most 4),
            its top bit the sign. Negative counts are refused. */
        bool count (uint32_t& value)
        {
            if (! bytes.has (pos, 1))
                return false;

            const auto lead = bytes.data[pos++];
            const auto n = (size_t) (lead & 0x7f);

            if (n > 4 || (lead & 0x80) != 0 || ! bytes.has (pos, n))
                return false;

            value = (uint32_t) bytes.littleEndian (pos, (int) n);
            pos += n;
            return value <= (uint32_t) std::numeric_limits<int>::max();
        }

        bool value()
        {
            uint32_t numBytes = 0;

            if (! count (numBytes))
                return false;

            if (numBytes == 0)
                return true; // a void value

            if (! bytes.has (pos, numBytes))
                return false;

            // Markers: 1 int, 2 true, 3 false, 4 double, 5 string, 6 int64, 9 undefined.
            // Arrays (7) and binary blocks (8) nest or allocate by their counts: refused.
            const auto marker = bytes.data[pos];
            bool sizeFits = false;

            switch (marker)
            {
                case 1: sizeFits = numBytes == 5; break;
                case 2: case 3: case 9: sizeFits = numBytes == 1; break;
                case 4: case 6: sizeFits = numBytes == 9; break;
                case 5: sizeFits = true; break;
                default: break;
            }

            pos += numBytes;
            return sizeFits;
        }

        bool flatTree()
        {
            uint32_t numProperties = 0, numChildren = 0;

            if (! string (true) || ! count (numProperties))
                return false;

            for (uint32_t i = 0; i < numProperties; ++i)
                if (! string (true) || ! value())
                    return false;

            return count (numChildren) && numChildren == 0;
        }
    };

    //==============================================================================
    /** A chunk or bare block as the wrapper's own restore reads it: an optional private
        section at its end, the rest for the processor. */
    bool processorPart (Bytes chunk)
    {
        static constexpr char identifier[] = "JUCEPrivateData";
        constexpr size_t idLength = sizeof (identifier) - 1;

        if (chunk.size > maxIntSize)
            return false;

        if (chunk.size < idLength + 8 || std::memcmp (chunk.data + chunk.size - idLength, identifier, idLength) != 0)
            return true;

        // The private section's size, then the identifier; before the section an 8-byte zero.
        const auto privateSize = chunk.littleEndian (chunk.size - idLength - 8, 8);

        if (chunk.size < idLength + 16 || privateSize > chunk.size - idLength - 16)
            return false;

        if (privateSize == 0)
            return true;

        const auto privateStart = chunk.size - idLength - 8 - (size_t) privateSize;
        return TreeReader { chunk.from (privateStart, (size_t) privateSize) }.flatTree();
    }

    /** A "CcnK" bank holding one opaque chunk ("FBCh"): 160 bytes, then the chunk. */
    bool chunkBank (Bytes bank)
    {
        constexpr size_t headerSize = 160, chunkSizeOffset = 156;

        if (! bank.has (0, headerSize) || ! bank.equals (0, "CcnK") || ! bank.equals (8, "FBCh"))
            return false;

        const auto chunkSize = bank.bigEndian32 (chunkSizeOffset);

        if (chunkSize > (uint32_t) std::numeric_limits<int>::max() || ! bank.has (headerSize, chunkSize))
            return false;

        return processorPart (bank.from (headerSize, chunkSize));
    }

    /** A "VstW" header (its own length after the first 8 bytes), then a bank. */
    bool headedBank (Bytes state)
    {
        if (! state.equals (0, "VstW") || ! state.has (4, 4))
            return false;

        const auto headerLength = (size_t) state.bigEndian32 (4) + 8;

        if (! state.has (headerLength, 0))
            return false;

        return chunkBank (state.from (headerLength, state.size - headerLength));
    }

    /** A "VST3" preset file: its chunk list holds "Comp" entries, each a headed bank. */
    bool presetFile (Bytes preset)
    {
        constexpr size_t headerSize = 48, listOffsetField = 40, entrySize = 20;

        // The wrapper reads shorter ones as a bare block.
        if (preset.size < headerSize)
            return processorPart (preset);

        const auto listOffset = (size_t) preset.littleEndian (listOffsetField, 4);

        if (listOffset < headerSize || ! preset.has (listOffset, 8) || ! preset.equals (listOffset, "List"))
            return false;

        const auto numEntries = (size_t) preset.littleEndian (listOffset + 4, 4);

        if (numEntries > std::numeric_limits<int>::max() / entrySize
            || ! preset.has (listOffset + 8, numEntries * entrySize))
            return false;

        for (size_t i = 0; i < numEntries; ++i)
        {
            const auto entry = listOffset + 8 + i * entrySize;

            if (! preset.equals (entry, "Comp"))
                continue;

            const auto offset = preset.littleEndian (entry + 4, 8);
            const auto size = preset.littleEndian (entry + 12, 8);

            if (offset > preset.size || size > preset.size - offset || size > maxIntSize)
                return false;

            if (! headedBank (preset.from ((size_t) offset, (size_t) size)))
                return false;
        }

        return true;
    }
}

bool isReadableVst3ComponentState (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size >= maxIntSize)
        return false;

    const Bytes state { static_cast<const unsigned char*> (data), size };

    if (state.equals (0, "VstW"))
        return headedBank (state);

    if (state.equals (0, "CcnK"))
        return chunkBank (state);

    if (state.equals (0, "VST3"))
        return presetFile (state);

    return processorPart (state);
}
