#pragma once

#include <cstddef>
#include <optional>

#include <juce_core/juce_core.h>

/** Checks on a saved state block before the framework's XML parser sees it.

    The parser recurses once per nesting level and trusts its input to be well-formed UTF-8:
    a state from a damaged session or a hostile file could overflow the stack or make it read
    past the text. Everything here is iterative and bounded by the size of the block.
    [any thread]
*/
namespace SavedStateReader
{
    /** Longest XML text accepted: the plug-in writes about 1 kB. */
    constexpr size_t maxXmlBytes = 1u << 20;

    /** Deepest element nesting accepted: the plug-in writes one element with no children. */
    constexpr int maxNesting = 16;

    /** The XML text of a state block ("VC2!", 32-bit little-endian length, the text, a zero),
        read as the framework reads it (only the bytes present, up to the first zero byte),
        or nothing when the header is wrong, the text is longer than maxXmlBytes, is not valid
        UTF-8, or is not XML of the plain shape checked by hasPlainXmlStructure.
    */
    std::optional<juce::String> readXmlText (const void* data, int sizeInBytes);

    /** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
        off by the end of the text.
    */
    bool isValidUtf8 (const char* text, size_t numBytes);

    /** Whether the text is one XML element, after an optional declaration, comments and
        processing instructions, that the framework's parser reads exactly as it is written:
        matching close tags, quoted attributes, only the predefined entities and character
        references, comments and CDATA in content, no document type declaration, and at most
        maxDepth levels of elements. Whatever follows the root element is not looked at: the
        parser stops there too.
    */
    bool hasPlainXmlStructure (const char* text, size_t numBytes, int maxDepth);

    /** The value of an attribute that is a decimal number (optional sign, digits with an
        optional fraction, optional exponent, surrounding spaces allowed), as the framework
        reads numbers; nothing for any other text, "" and "nan" included.
    */
    std::optional<double> readNumber (const juce::String& text);
}
