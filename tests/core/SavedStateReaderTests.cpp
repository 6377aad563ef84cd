/*
 * Checks the three static helpers of SavedStateReader against tables of inputs, each row carrying
 * the answer it must give: isValidUtf8 on raw byte sequences, hasPlainXmlStructure on XML text
 * with a nesting limit, and readNumber on number text. A failing row prints its input, so the case
 * that broke can be found at once.
 */
#include <gtest/gtest.h>

#include "core/SavedStateReader.h"

namespace
{
    struct TextCase
    {
        const char* text;
        bool accepted;
    };

    // Renders a case for a failure message: printable ASCII stays as it is, and every other byte
    // becomes \x and its hex digits, so raw UTF-8 bytes show up readable in the test output. It
    // stops at the first zero byte.
    std::string printable (const char* text)
    {
        std::string s;
        for (auto* p = text; *p != 0; ++p)
            s += (*p >= 0x20 && *p < 0x7f) ? std::string (1, *p) : "\\x" + juce::String::toHexString ((unsigned char) *p).toStdString();
        return s;
    }
}

TEST (SavedStateReader, Utf8IsCheckedStrictly)
{
    const TextCase cases[] = {
        { "plain", true },
        { "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80", true },   // 2, 3 and 4 bytes
        { "\xf4\x8f\xbf\xbf", true },                        // U+10FFFF
        { "\xe2", false },                                   // a lead byte at the end
        { "ab\xf0\x9f\x98", false },                         // cut off
        { "\x80", false },                                   // a lone continuation byte
        { "\xc0\xaf", false }, { "\xe0\x80\xaf", false },    // overlong '/'
        { "\xed\xa0\x80", false },                           // a surrogate
        { "\xf4\x90\x80\x80", false },                       // above U+10FFFF
        { "\xe2\x28\xa1", false },                           // a lead byte followed by ASCII
        { "\xff", false },
    };

    // The length comes from strlen, so it ends at the first zero byte and no case here can carry
    // an embedded zero.
    for (const auto& c : cases)
        EXPECT_EQ (SavedStateReader::isValidUtf8 (c.text, std::strlen (c.text)), c.accepted) << printable (c.text);
}

TEST (SavedStateReader, OnlyXmlThatTheParserReadsAsWrittenPasses)
{
    // The fourth argument is the nesting limit; every document in this table nests at most two
    // levels, well within 4, so only the structure rules decide each row.
    const TextCase cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <S A=\"0.5\" B='1'/>", true },
        { "<!-- c --><?pi x?>\n<S><a x=\"&amp;&lt;&#65;&#x42;\">t &gt; <![CDATA[<b>]]><!-- <c> --></a></S>", true },
        { "<S/>trailing text is never read", true },
        { "<S><a></a><b/></S  >", true },
        { "", false },
        { "text", false },
        { "< S/>", false },
        { "<S>", false },                                 // never closed
        { "<S></T>", false },                             // closed by another name
        { "<S><a></S></a>", false },
        { "<S A=1/>", false },                            // unquoted
        { "<S A=\"1\"B=\"2\"/>", false },                 // attributes run together
        { "<S A=\"<\"/>", false },
        { "<S A=\"1/>", false },                          // unterminated quote
        { "<S A=\"&x;\"/>", false },                      // unknown entity
        { "<S>&#0;</S>", false }, { "<S>&#xd800;</S>", false }, { "<S>&#x110000;</S>", false }, { "<S>&#;</S>", false },
        { "<!-- never ends <S/>", false },
        { "<S><![CDATA[ never ends </S>", false },
        { "<!DOCTYPE S><S/>", false },
        { "<S><?pi?></S>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SavedStateReader::hasPlainXmlStructure (c.text, std::strlen (c.text), 4), c.accepted) << c.text;

    // With a limit of 3, the same four elements pass when the innermost is self-closing and fail
    // when it is opened and closed, so an empty-element tag does not count as an opened level.
    EXPECT_TRUE (SavedStateReader::hasPlainXmlStructure ("<a><b><c><d/></c></b></a>", 25, 3));
    EXPECT_FALSE (SavedStateReader::hasPlainXmlStructure ("<a><b><c><d></d></c></b></a>", 29, 3));
}

TEST (SavedStateReader, NumbersAreDecimalTextOnly)
{
    const std::pair<const char*, double> numbers[] = {
        { "0.5", 0.5 }, { "1.0", 1.0 }, { "-2", -2.0 }, { "+.25", 0.25 }, { "3.", 3.0 }, { " 1e-5 ", 1e-5 }, { "1E+30", 1e30 },
    };

    // Accepted forms include a sign, a point with no digits on one side, an exponent and
    // surrounding spaces.
    for (const auto& [text, value] : numbers)
        EXPECT_EQ (SavedStateReader::readNumber (text), std::optional<double> (value)) << text;

    // Refused: empty or blank text, a lone sign or point, leftover characters, hex, nan and inf,
    // and an exponent too large for a double.
    for (const auto* text : { "", " ", "abc", ".", "-", "1e", "1.5abc", "0x10", "nan", "inf", "1 2", "--1", "1e33343267451" })
        EXPECT_FALSE (SavedStateReader::readNumber (text).has_value()) << text;
}
