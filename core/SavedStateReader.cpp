/*
 * Vets a saved-state block before the framework's XML parser sees it, and vets each attribute
 * number before it is converted. readXmlText checks the header, bounds the text by the stored
 * length, the bytes present and the first zero byte, caps its size, checks its UTF-8, then walks
 * its markup with a bounds-checked Cursor. That walk keeps the open element names on an explicit
 * stack, so close tags are matched and nesting depth is capped without recursion. readNumber
 * accepts only plain decimal notation with a short exponent before handing the text to
 * getDoubleValue.
 */
#include "SavedStateReader.h"

#include <cstring>
#include <vector>

namespace SavedStateReader
{
    namespace
    {
        constexpr juce::uint32 blockMagic = 0x21324356; // "VC2!"

        bool isSpace (char c) noexcept
        {
            // Space, or any of the control characters from tab to carriage return.
            return c == ' ' || (c >= '\t' && c <= '\r');
        }

        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        bool isHexDigit (char c) noexcept
        {
            return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }

        /** The ASCII characters the framework's parser takes into tag and attribute names. */
        bool isNameChar (char c) noexcept
        {
            // A byte of a multibyte UTF-8 character fails every test here, so names are ASCII
            // only.
            return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        // The caller must make sure n characters remain; only the text side is folded to lower
        // case, so the literal must be lower case already.
        bool equalsIgnoringCase (const char* text, const char* lowerCaseLiteral, size_t n) noexcept
        {
            for (size_t i = 0; i < n; ++i)
            {
                auto c = text[i];
                if (c >= 'A' && c <= 'Z')
                    c = (char) (c - 'A' + 'a');
                if (c != lowerCaseLiteral[i])
                    return false;
            }
            return true;
        }

        /** A cursor over the text; every read is checked against the end. */
        struct Cursor
        {
            // Moves forward as the text is read; never past end in any of the members below.
            const char* p;
            const char* const end;

            bool atEnd() const noexcept { return p >= end; }
            // Returns '\0' past the end; readXmlText has already cut the text at its first zero
            // byte, so '\0' can only mean the end.
            char peek (size_t ahead = 0) const noexcept { return (size_t) (end - p) > ahead ? p[ahead] : '\0'; }

            bool startsWith (const char* literal) const noexcept
            {
                const auto n = std::strlen (literal);
                // The length check comes first, so memcmp never reads past end.
                return (size_t) (end - p) >= n && std::memcmp (p, literal, n) == 0;
            }

            /** Moves past the next occurrence of the literal; false when there is none. */
            bool skipPast (const char* literal) noexcept
            {
                const auto n = std::strlen (literal);

                // When the literal is not found, p stays where it was and the caller fails.
                for (auto* q = p; (size_t) (end - q) >= n; ++q)
                {
                    if (std::memcmp (q, literal, n) == 0)
                    {
                        p = q + n;
                        return true;
                    }
                }

                return false;
            }

            void skipSpaces() noexcept
            {
                while (! atEnd() && isSpace (*p))
                    ++p;
            }

            /** A name; returns its length, 0 when there is none. */
            size_t readName() noexcept
            {
                // Leaves p unmoved and returns 0 when the first character is not a name character.
                const auto* start = p;
                while (! atEnd() && isNameChar (*p))
                    ++p;
                return (size_t) (p - start);
            }
        };

        /** Spaces, comments and processing instructions, as the parser skips them between
            elements. False for one that does not end. */
        bool skipMisc (Cursor& c)
        {
            // Loops so that any mix of spaces, comments and processing instructions is skipped.
            for (;;)
            {
                c.skipSpaces();

                if (c.startsWith ("<!--"))
                {
                    // The search for the end starts after the opening, so "<!---->" is one
                    // complete comment.
                    c.p += 4;
                    if (! c.skipPast ("-->"))
                        return false;
                }
                else if (c.startsWith ("<?"))
                {
                    c.p += 2;
                    if (! c.skipPast ("?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        /** An entity reference after its '&': one of the five predefined ones (the parser
            ignores their case) or a character reference to a Unicode scalar value. The parser
            reads any other name as literal text up to the next ';', wherever that is. */
        bool skipEntity (Cursor& c)
        {
            // Case is ignored, so "&AMP;" passes as well as "&amp;".
            for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto n = std::strlen (name);
                if ((size_t) (c.end - c.p) >= n && equalsIgnoringCase (c.p, name, n))
                {
                    c.p += n;
                    return true;
                }
            }

            // Any other named reference is refused here, even though the parser would read it as
            // text.
            if (c.peek() != '#')
                return false;

            ++c.p;
            const bool hex = c.peek() == 'x' || c.peek() == 'X';
            if (hex)
                ++c.p;

            // At most 6 hex or 7 decimal digits, so code stays below 0x1000000 or 10000000 and
            // cannot overflow.
            juce::int64 code = 0;
            int digits = 0;

            while (! c.atEnd() && *c.p != ';')
            {
                const auto ch = *c.p;
                if (hex ? ! isHexDigit (ch) : ! isDigit (ch))
                    return false;
                if (++digits > (hex ? 6 : 7))
                    return false;

                // getHexDigitValue also gives 0 to 9 for decimal digits, so one call serves both
                // bases.
                code = code * (hex ? 16 : 10) + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) ch);
                ++c.p;
            }

            // Refuses "&#;" and a reference that runs to the end without a ';'.
            if (c.atEnd() || digits == 0)
                return false;

            ++c.p; // ';'
            // Refuses "&#0;", surrogates such as "&#xD800;" and values past the last code point
            // such as "&#x110000;".
            return code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        }

        /** A quoted attribute value; no '<' and only well-formed references inside. */
        bool skipQuoted (Cursor& c)
        {
            const auto quote = c.peek();
            if (quote != '"' && quote != '\'')
                return false;

            ++c.p;

            while (! c.atEnd())
            {
                const auto ch = *c.p;

                if (ch == quote)
                {
                    ++c.p;
                    return true;
                }

                // A raw '<' inside a value is refused.
                if (ch == '<')
                    return false;

                if (ch == '&')
                {
                    ++c.p;
                    if (! skipEntity (c))
                        return false;
                }
                else
                {
                    ++c.p;
                }
            }

            // The value ran to the end without its closing quote.
            return false;
        }

        // empty is a tag closed by "/>"; open is closed by '>' and needs a matching close tag.
        enum class TagEnd { failed, empty, open };

        /** A start tag after its '<': the name, then attributes, then "/>" or ">". */
        TagEnd readStartTag (Cursor& c, const char*& nameStart, size_t& nameLength)
        {
            nameStart = c.p;
            nameLength = c.readName();

            if (nameLength == 0)
                return TagEnd::failed;

            for (;;)
            {
                c.skipSpaces();

                // "/>" is checked before '>', so an empty-element tag is not read as an open one.
                if (c.startsWith ("/>"))
                {
                    c.p += 2;
                    return TagEnd::empty;
                }

                if (c.peek() == '>')
                {
                    ++c.p;
                    return TagEnd::open;
                }

                // An attribute: name, optional spaces, '=', optional spaces, a quoted value.
                // Attributes must be apart from the name and from each other.
                if (! isSpace (c.p[-1]) || c.readName() == 0)
                    return TagEnd::failed;

                c.skipSpaces();
                // Spaces may surround '=': name = "1" passes.
                if (c.peek() != '=')
                    return TagEnd::failed;

                ++c.p;
                c.skipSpaces();

                if (! skipQuoted (c))
                    return TagEnd::failed;
            }
        }
    }

    //==============================================================================
    bool isValidUtf8 (const char* text, size_t numBytes)
    {
        const auto* s = reinterpret_cast<const unsigned char*> (text);
        size_t i = 0;

        while (i < numBytes)
        {
            const auto lead = s[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra;
            juce::uint32 code, minimum;

            // Leads 0xc0 and 0xc1 could only encode overlong forms, and leads from 0xf5 up only
            // values past the last code point, so both fall to the refusal.
            if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; code = lead & 0x1fu; minimum = 0x80; }
            else if (lead >= 0xe0 && lead <= 0xef) { extra = 2; code = lead & 0x0fu; minimum = 0x800; }
            else if (lead >= 0xf0 && lead <= 0xf4) { extra = 3; code = lead & 0x07u; minimum = 0x10000; }
            else                                   return false; // a continuation byte, or a lead that is never valid

            // Refuses a sequence with too few bytes left: with extra 2 and only 2 bytes left from
            // i, 2 <= 2 fails.
            if (numBytes - i <= extra)
                return false; // cut off by the end

            for (size_t k = 1; k <= extra; ++k)
            {
                const auto next = s[i + k];
                if ((next & 0xc0u) != 0x80u)
                    return false;
                code = (code << 6) | (next & 0x3fu);
            }

            // minimum refuses overlong forms: e0 80 80 decodes to 0, below 0x800.
            if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    bool hasPlainXmlStructure (const char* text, size_t numBytes, int maxDepth)
    {
        Cursor c { text, text + numBytes };

        // The declaration and whatever the parser skips before the root element.
        if (! skipMisc (c) || c.peek() != '<' || ! isNameChar (c.peek (1)))
            return false;

        // The names of the open elements, so that each close tag can be matched.
        std::vector<std::pair<const char*, size_t>> open;

        // Steps over the root's '<'; skipMisc and the check above made sure a name follows.
        ++c.p;
        const char* name = nullptr;
        size_t nameLength = 0;

        switch (readStartTag (c, name, nameLength))
        {
            case TagEnd::failed: return false;
            // An empty root element ends the walk; whatever follows it is not examined.
            case TagEnd::empty:  return true;
            case TagEnd::open:   open.emplace_back (name, nameLength); break;
        }

        // With maxDepth below 1, an open root element is already too deep.
        if (maxDepth < 1)
            return false;

        while (! open.empty())
        {
            // The text ended while elements were still open.
            if (c.atEnd())
                return false; // unmatched tags

            if (c.startsWith ("<!--"))
            {
                c.p += 4;
                if (! c.skipPast ("-->"))
                    return false;
            }
            else if (c.startsWith ("<![CDATA["))
            {
                // Whatever lies inside a CDATA section is skipped unchecked.
                c.p += 9;
                if (! c.skipPast ("]]>"))
                    return false;
            }
            else if (c.startsWith ("</"))
            {
                c.p += 2;
                const auto* closeName = c.p;
                const auto closeLength = c.readName();

                // The close name must equal the innermost open name byte for byte: <a><b></a>
                // fails.
                if (closeLength != open.back().second || std::memcmp (closeName, open.back().first, closeLength) != 0)
                    return false;

                c.skipSpaces();
                if (c.peek() != '>')
                    return false;

                ++c.p;
                open.pop_back();
            }
            else if (c.peek() == '<')
            {
                ++c.p;

                switch (readStartTag (c, name, nameLength))
                {
                    case TagEnd::failed: return false;
                    case TagEnd::empty:  break;
                    case TagEnd::open:
                        // The root counts as depth 1: with maxDepth 2, a child of the root may
                        // open but a grandchild may not.
                        if ((int) open.size() >= maxDepth)
                            return false;
                        open.emplace_back (name, nameLength);
                        break;
                }
            }
            else if (*c.p == '&')
            {
                ++c.p;
                if (! skipEntity (c))
                    return false;
            }
            else
            {
                // Any other byte, '>' included, is taken as text.
                ++c.p; // text
            }
        }

        // Reached once the root's close tag pops the stack; nothing after it is examined.
        return true;
    }

    std::optional<juce::String> readXmlText (const void* data, int sizeInBytes)
    {
        // More than 8 bytes: the 4 bytes compared with blockMagic, the 4-byte length and at least
        // one byte of text.
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        // Only the bytes present count, and the text ends at its first zero byte.
        const auto* text = static_cast<const char*> (data) + 8;
        // Example: with sizeInBytes 100 and a stored length of 1000, only the 92 bytes present are
        // read.
        const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
        const auto numBytes = zero != nullptr ? (size_t) (zero - text) : available;

        // Every check must pass before the framework's parser sees the text.
        if (numBytes == 0 || numBytes > maxXmlBytes || ! isValidUtf8 (text, numBytes)
            || ! hasPlainXmlStructure (text, numBytes, maxNesting))
            return {};

        return juce::String::fromUTF8 (text, (int) numBytes);
    }

    std::optional<double> readNumber (const juce::String& text)
    {
        auto p = text.getCharPointer();

        auto skipSpaces = [&p] { while (juce::CharacterFunctions::isWhitespace (*p)) ++p; };
        auto digits = [&p]
        {
            int n = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
                ++n;
            return n;
        };

        skipSpaces();

        if (*p == '+' || *p == '-')
            ++p;

        // Digits before and after the point count together: ".5" and "5." pass, "." alone fails.
        auto mantissaDigits = digits();

        if (*p == '.')
        {
            ++p;
            mantissaDigits += digits();
        }

        if (mantissaDigits == 0)
            return {};

        // The framework sums the exponent in an int: more than four digits would overflow it,
        // and no such exponent gives a value the parameters could use.
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            // "1e5" passes; "1e" and "1e10000" are refused.
            if (const auto exponentDigits = digits(); exponentDigits == 0 || exponentDigits > 4)
                return {};
        }

        skipSpaces();

        // Anything after the number and its trailing spaces is refused, as in "1.5x"; "nan" and
        // "inf" already failed for want of digits.
        if (! p.isEmpty())
            return {};

        // Converted only after the whole text was checked against the form above.
        return text.getDoubleValue();
    }
}
