/*
 * Exercises the String value type through its public surface: empty and literal strings that
 * allocate nothing, reference-counted buffers shared by copies, substrings and concatenation,
 * UTF-8 decoding and encoding with U+FFFD replacement, ordinal comparison, splitting,
 * index-placeholder formatting and number parsing. ShareCount is the visible measure of ownership.
 * It is 0 when a string points at static storage (String::Empty or a literal), and each String
 * holding a heap buffer adds one. Failures from Format and Parse arrive as Exception, and the
 * tests compare the whole message text. A StringBuilder test and a multithreaded copy test close
 * the file.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Core/Error.h"
#include "Core/String.h"

using namespace Olvren;

namespace
{
    // Gives gtest a std::string it can print and compare, so a failing case shows readable text.
    std::string Utf8(const String& s)
    {
        return s.ToUtf8();
    }

    // Flattens a Split result into UTF-8 strings, in order, so a whole Array can be compared with
    // EXPECT_EQ against a vector literal.
    std::vector<std::string> Parts(const Collections::Array<String>& parts)
    {
        std::vector<std::string> result;
        for (const String& part : parts)
            result.push_back(Utf8(part));
        return result;
    }

    // Exact what() text expected from any failed Parse<int>, including failures raised inside
    // String::Format. It is compared byte for byte, so any change to the message format breaks
    // these tests.
    std::string ParseIntError()
    {
        return "\r\n\r\nMethod：int __cdecl Olvren::Parse<int>(const class Olvren::String &,enum Olvren::NumberStyle)\r\nLine：108";
    }

    // Same message shape as ParseIntError, differing only in the double template argument.
    std::string ParseDoubleError()
    {
        return "\r\n\r\nMethod：double __cdecl Olvren::Parse<double>(const class Olvren::String &,enum Olvren::NumberStyle)\r\nLine：108";
    }
}

// Null pointer, empty UTF-16 and empty UTF-8 input all collapse onto the one static String::Empty
// buffer. That buffer is readable and zero-terminated yet owned by no one, hence share count 0.
TEST(String, EmptyAndLiteralStringsOwnNothing)
{
    const String defaulted;
    const String fromNull(static_cast<const char16_t*>(nullptr));
    const String fromEmpty(u"");
    const String fromEmptyUtf8("");
    for (const String* s : {&defaulted, &fromNull, &fromEmpty, &fromEmptyUtf8, &String::Empty})
    {
        EXPECT_EQ(s->Length(), 0);
        EXPECT_EQ(s->ShareCount(), 0);
        EXPECT_EQ(s->Buffer(), String::Empty.Buffer());
        EXPECT_EQ(s->Buffer()[0], 0);
    }

    // FromLiteral keeps the caller's pointer, so the array must outlive the String; static storage
    // guarantees that here.
    static const char16_t text[] = u"Root";
    const String literal = String::FromLiteral(text);
    EXPECT_EQ(literal.Buffer(), text);
    EXPECT_EQ(literal.Length(), 4);
    EXPECT_EQ(literal.ShareCount(), 0);
    // The _s suffix yields the same non-owning form, and it compares equal by content.
    const String suffixed = u"Root"_s;
    EXPECT_EQ(suffixed.ShareCount(), 0);
    EXPECT_EQ(suffixed, literal);
}

TEST(String, CopiesShareTheBufferAndReleaseIt)
{
    // Unlike FromLiteral, the pointer constructor copies, so writing to source afterwards leaves a
    // unchanged. a owns a counted buffer with count 1.
    char16_t source[] = u"model";
    String a(source);
    source[0] = u'X';
    EXPECT_EQ(a, u"model");
    EXPECT_EQ(a.ShareCount(), 1);
    {
        // b (copy-constructed) and c (assigned) both join a's buffer, so the count reaches 3 and
        // drops back to 1 when they leave scope.
        const String b = a;
        String c;
        c = b;
        EXPECT_EQ(b.Buffer(), a.Buffer());
        EXPECT_EQ(c.Buffer(), a.Buffer());
        EXPECT_EQ(a.ShareCount(), 3);
    }
    EXPECT_EQ(a.ShareCount(), 1);

    // Self-assignment through an alias must not release the only reference before taking it again,
    // or the buffer would be freed.
    String& alias = a;
    a = alias;
    EXPECT_EQ(a.ShareCount(), 1);
    EXPECT_EQ(a, u"model");

    // A move hands over the reference without changing the count, and the source falls back to the
    // static empty buffer rather than a null pointer.
    String moved = std::move(a);
    EXPECT_EQ(moved.ShareCount(), 1);
    EXPECT_EQ(a.Length(), 0);
    EXPECT_EQ(a.Buffer(), String::Empty.Buffer());

    String other(u"other");
    other = std::move(moved);
    EXPECT_EQ(other, u"model");
    EXPECT_EQ(other.ShareCount(), 1);
    // Self-move must leave the content intact.
    other = std::move(other);
    EXPECT_EQ(other, u"model");
}

TEST(String, ConstructorsStopAtTheFirstZero)
{
    const char16_t text[] = {u'a', u'b', 0, u'c', 0};
    // An explicit length is an upper bound: String(text, 4) still stops at the zero after "ab",
    // while String(text, 1) takes only 'a'.
    EXPECT_EQ(String(text).Length(), 2);
    EXPECT_EQ(String(text, 4).Length(), 2);
    EXPECT_EQ(String(text, 1), u"a");
    // The string_view carries an embedded zero, and decoding stops there as well.
    EXPECT_EQ(String::FromUtf8(std::string_view("ab\0c", 4)), u"ab");
}

TEST(String, DecodesUtf8WithReplacementForMalformedInput)
{
    struct Case
    {
        const char* utf8;
        std::u16string expected;
    };
    // A truncated but otherwise valid prefix collapses into one U+FFFD ("a\xE4\xB8",
    // "\xF0\x9F\x98"). When the second byte is invalid for its lead (overlong C0, surrogate ED A0,
    // beyond U+10FFFF F4 90), each byte becomes its own U+FFFD.
    const Case cases[] = {
        {"plain", u"plain"},
        {"h\xC3\xA9llo", u"h\u00E9llo"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"a\xE4\xB8", u"a\uFFFD"},
        {"\xE4\xB8x", u"\uFFFDx"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\x80", u"\uFFFD"},
    };
    for (const Case& c : cases)
    {
        const String s(c.utf8);
        EXPECT_EQ(std::u16string(s.View()), c.expected) << c.utf8;
        // Length counts UTF-16 units, so the single emoji case expects 2.
        EXPECT_EQ(s.Length(), static_cast<int32_t>(c.expected.size())) << c.utf8;
        // The const char* constructor and FromUtf8 must decode identically.
        EXPECT_EQ(String::FromUtf8(c.utf8), s);
    }
}

TEST(String, EncodesUtf8AndMultiByteText)
{
    // Mixes 3-byte CJK, the 2-byte é and a surrogate pair that must encode as one 4-byte sequence,
    // not two encoded surrogates.
    const String text(u"路径/\u00E9\U0001F600");
    EXPECT_EQ(text.ToUtf8(), "路径/\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(String::FromUtf8(text.ToUtf8()), text);

    // ToMultiByte gives the UTF-8 bytes plus a terminating zero that Count includes, so an empty
    // String yields 1.
    const Collections::Array<char> bytes = text.ToMultiByte();
    ASSERT_EQ(bytes.Count(), static_cast<int32_t>(text.ToUtf8().size()) + 1);
    EXPECT_EQ(bytes[bytes.Count() - 1], 0);
    EXPECT_EQ(std::string(bytes.Data()), text.ToUtf8());
    EXPECT_EQ(String().ToMultiByte().Count(), 1);

    // Unpaired surrogates (a high D800 followed by 'b', and a lone low DC00) each encode as
    // U+FFFD's three bytes EF BF BD.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(String(lone).ToUtf8(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(String, SubstringSharesWholeStringAndEmptiesZeroCount)
{
    // A substring covering the whole string reuses its buffer (count 2), zero length returns the
    // static empty string, and any other range is a fresh buffer with count 1.
    const String s(u"abcdef");
    const String whole = s.Substring(0, s.Length());
    EXPECT_EQ(whole.Buffer(), s.Buffer());
    EXPECT_EQ(s.ShareCount(), 2);

    const String none = s.Substring(3, 0);
    EXPECT_EQ(none.ShareCount(), 0);
    EXPECT_EQ(none.Buffer(), String::Empty.Buffer());

    EXPECT_EQ(s.Substring(2, 3), u"cde");
    EXPECT_EQ(s.Substring(2, 3).ShareCount(), 1);
    // The one-argument form runs to the end: starting at 4 in "abcdef" gives "ef".
    EXPECT_EQ(s.Substring(4), u"ef");
    EXPECT_EQ(s.Substring(0), s);
}

TEST(String, ConcatenationSharesAnEmptySidesPartner)
{
    const String s(u"abc");
    {
        // When one operand is empty, the result shares the other operand's buffer. left, right and
        // s itself therefore make 3; the s + u"" temporary is already gone by the count check.
        const String left = s + String();
        const String right = String() + s;
        EXPECT_EQ(left.Buffer(), s.Buffer());
        EXPECT_EQ(right.Buffer(), s.Buffer());
        EXPECT_EQ(s + u"", s);
        EXPECT_EQ(s.ShareCount(), 3);
    }
    EXPECT_EQ(s + s, u"abcabc");
    EXPECT_EQ(s + u"de", u"abcde");
    EXPECT_EQ(u"xy" + s, u"xyabc");
    // Integers and single characters append as their decimal or character text.
    EXPECT_EQ(s + 42, u"abc42");
    EXPECT_EQ(s + -7, u"abc-7");
    EXPECT_EQ(s + u'!', u"abc!");
    EXPECT_EQ((String() + String()).Length(), 0);

    // += on a copy must detach: grown gets the new text while s keeps "abc".
    String grown = s;
    grown += u"d"_s;
    EXPECT_EQ(grown, u"abcd");
    EXPECT_EQ(s, u"abc");
}

TEST(String, TextJoinedToAnEmptyStringIsCopied)
{
    // The text may be a temporary buffer: the result must not point into it.
    std::u16string temporary = u"temporary";
    // Contrast with String + empty String, which shares. A raw char16_t pointer has no owner to
    // share with, so even an empty partner forces a copy.
    const String joined = temporary.c_str() + String();
    const String appended = String() + temporary.c_str();
    temporary.assign(u"overwritten");
    EXPECT_EQ(joined, u"temporary");
    EXPECT_EQ(appended, u"temporary");
}

TEST(String, ToStringWritesDecimalText)
{
    struct Case
    {
        int32_t value;
        const char16_t* text;
    };
    // INT_MIN is the value whose magnitude does not fit in int32_t, so it checks negative output
    // at the edge.
    const Case cases[] = {{0, u"0"}, {42, u"42"}, {-7, u"-7"}, {INT_MAX, u"2147483647"}, {INT_MIN, u"-2147483648"}};
    for (const Case& c : cases)
    {
        const String s = ToString(c.value);
        EXPECT_EQ(s, c.text);
        // Each result owns a fresh buffer with count 1.
        EXPECT_EQ(s.ShareCount(), 1);
    }
    EXPECT_EQ(ToString(int64_t(-9000000000)), u"-9000000000");
    // The 64-bit overloads cover values past int32_t, up to UINT64_MAX.
    EXPECT_EQ(ToString(uint64_t(18446744073709551615ull)), u"18446744073709551615");
}

TEST(String, ComparesOrdinallyAndEqualsFoldsAsciiCase)
{
    const String upper(u"ABC");
    // The bool argument turns on case folding, and folding is ASCII-only, so É and é stay
    // different.
    EXPECT_TRUE(upper.Equals(u"abc", true));
    EXPECT_FALSE(upper.Equals(u"abc", false));
    EXPECT_TRUE(upper.Equals(u"ABC", false));
    EXPECT_FALSE(upper.Equals(u"ABCD", true));
    EXPECT_FALSE(upper.Equals(u"AB", true));
    EXPECT_TRUE(String().Equals(nullptr, false));
    EXPECT_FALSE(String(u"\u00C9").Equals(u"\u00E9", true));
    // == always compares exactly, unlike Equals(…, true).
    EXPECT_FALSE(upper == String(u"abc"));
    EXPECT_TRUE(upper != u"abc");
    EXPECT_TRUE(u"ABC" == upper);

    // Order is by UTF-16 code unit: 'A' (0x41) sorts before 'a' (0x61), a prefix sorts first, and
    // U+4E2D sorts after 'Z'.
    EXPECT_LT(String(u"A"), String(u"a"));
    EXPECT_LT(String(u"a"), String(u"b"));
    EXPECT_LT(String(u"ab"), String(u"abc"));
    EXPECT_LT(String(u"Z"), String(u"\u4E2D"));
    EXPECT_EQ(String::Compare(u"same"_s, String(u"same")), 0);
    // A literal and a heap string with equal text must hash equally, as unordered containers
    // require.
    EXPECT_EQ(std::hash<String>()(u"same"_s), std::hash<String>()(String(u"same")));
}

TEST(String, SearchesAndSimpleTransforms)
{
    // Searches return -1 when nothing is found, the empty string included. In "a/b/c", LastIndexOf
    // finds 3 and IndexOf finds 1.
    EXPECT_EQ(String().LastIndexOf(u'a'), -1);
    EXPECT_EQ(String(u"a/b/c").LastIndexOf(u'/'), 3);
    EXPECT_EQ(String(u"a/b/c").IndexOf(u'/'), 1);
    EXPECT_EQ(String(u"abc").LastIndexOf(u'/'), -1);

    EXPECT_TRUE(String(u"scene.obj").EndsWith(u".obj"_s));
    EXPECT_FALSE(String(u"obj").EndsWith(u".obj"_s));
    EXPECT_TRUE(String(u"scene.obj").StartsWith(u"scene"_s));
    EXPECT_EQ(String(u"Scene.OBJ").ToLower(), u"scene.obj");
    EXPECT_EQ(String(u"Scene.obj").ToUpper(), u"SCENE.OBJ");
    EXPECT_EQ(String(u"a\\b\\c").Replace(u'\\', u'/'), u"a/b/c");

    const String lower(u"plain");
    // ToLower on text with no uppercase letter returns the same buffer rather than a copy.
    EXPECT_EQ(lower.ToLower().Buffer(), lower.Buffer());
}

TEST(String, SplitKeepsLeadingButNeverTrailingEmptyParts)
{
    struct Case
    {
        const char16_t* text;
        bool removeEmpty;
        std::vector<std::string> parts;
    };
    // removeEmpty drops every empty part. Without it, empty parts before or between separators
    // survive, but a part after the last separator is dropped, so ";" yields one empty part and
    // "a;b;" yields two.
    const Case cases[] = {
        {u"a;b;", false, {"a", "b"}},
        {u"a;b;", true, {"a", "b"}},
        {u";a", false, {"", "a"}},
        {u";a", true, {"a"}},
        {u"a;;b", false, {"a", "", "b"}},
        {u"a;;b", true, {"a", "b"}},
        {u"", false, {}},
        {u"", true, {}},
        {u";", false, {""}},
        {u";;", true, {}},
        {u"abc", false, {"abc"}},
    };
    for (const Case& c : cases)
    {
        const Collections::Array<String> parts = String(c.text).Split(u';', c.removeEmpty);
        EXPECT_EQ(Parts(parts), c.parts) << Utf8(c.text) << " removeEmpty=" << c.removeEmpty;
    }

    const String whole(u"abc");
    // With no separator present, the single part is the original buffer, not a copy.
    const Collections::Array<String> single = whole.Split(u';', false);
    ASSERT_EQ(single.Count(), 1);
    EXPECT_EQ(single[0].Buffer(), whole.Buffer());
}

TEST(String, FormatFillsIndexPlaceholders)
{
    const String args[] = {u"A"_s, u"B"_s, u"C"_s};
    struct Case
    {
        const char16_t* format;
        int32_t count;
        const char16_t* expected;
    };
    // An index that is negative, or at or past count, stays literal ({5}, {-1}, {1} with count 1).
    // A suffix after ':' is ignored ({1:#0.00} gives B) and leading spaces are skipped ({ 1}). An
    // unterminated brace at the end is dropped (ab{0 gives ab), and "{ab{0}" gives just A.
    const Case cases[] = {
        {u"x{5}y", 3, u"x{5}y"},
        {u"{1:#0.00}", 2, u"B"},
        {u"ab{0", 3, u"ab"},
        {u"{0}{1}{2}", 3, u"ABC"},
        {u"{2}-{0}", 3, u"C-A"},
        {u"{1}", 1, u"{1}"},
        {u"{-1}", 3, u"{-1}"},
        {u"{ab{0}", 3, u"A"},
        {u"{ 1}", 3, u"B"},
        {u"no placeholders", 0, u"no placeholders"},
        {u"", 3, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::Format(String(c.format), args, c.count), c.expected) << Utf8(c.format);

    // The variadic overloads take Strings, raw text and integers. Placement follows the index, not
    // argument position: {1}{0} gives twoone.
    EXPECT_EQ(String::Format(u"{0}"_s, u"one"_s), u"one");
    EXPECT_EQ(String::Format(u"{1}{0}"_s, u"one"_s, u"two"_s), u"twoone");
    EXPECT_EQ(String::Format(u"{0}/{1}/{2}"_s, u"a"_s, u"b"_s, u"c"_s), u"a/b/c");
    EXPECT_EQ(String::Format(u"{0} at {1}, line {2}"_s, u"msg"_s, u"sig", 108), u"msg at sig, line 108");
}

TEST(String, FormatRaisesForPlaceholdersWithoutANumber)
{
    const String args[] = {u"A"_s};
    // A stray '}', an empty or non-numeric index, and an index too large for int all fail while
    // parsing the index, so the message is Parse<int>'s.
    for (const char16_t* format : {u"}", u"a}b", u"{x}", u"{}", u"{0}}", u"{99999999999}"})
    {
        try
        {
            String::Format(String(format), args, 1);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << Utf8(format);
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), ParseIntError()) << Utf8(format);
        }
    }
}

TEST(String, ParseIntReadsTheLeadingNumber)
{
    struct Case
    {
        const char16_t* text;
        int32_t value;
    };
    // Leading space, tab, CR and LF plus one sign are accepted, and parsing stops at the first
    // non-digit, so "12 34" gives 12 and "3.9" gives 3.
    const Case cases[] = {
        {u" 42abc", 42}, {u"\t\r\n-17", -17}, {u"+8", 8}, {u"-0", 0}, {u"007", 7},
        {u"2147483647", INT_MAX}, {u"-2147483648", INT_MIN}, {u"12 34", 12}, {u"3.9", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse<int>(String(c.text)), c.value) << Utf8(c.text);
}

TEST(String, ParseIntRaisesForNoNumberAndOutOfRange)
{
    // An ASCII digit must follow the optional sign directly, so "+ 5" and "--5" fail, as does the
    // fullwidth digit U+FF11. Values one past either int32 limit raise instead of wrapping.
    for (const char16_t* text : {u"abc", u"", u"   ", u"-", u"+ 5", u"--5", u"x1", u"2147483648", u"-2147483649",
                                 u"99999999999999999999999", u"\uFF11"})
    {
        try
        {
            Parse<int>(String(text), NumberStyle::Integer);
            ADD_FAILURE() << Utf8(text);
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), ParseIntError()) << Utf8(text);
        }
    }
}

TEST(String, ParseDoubleReadsTheCSyntax)
{
    struct Case
    {
        const char16_t* text;
        double value;
    };
    // The longest valid prefix is taken: "1.5.3" gives 1.5, and "2e" gives 2 because an exponent
    // needs digits. "0x" gives 0 from its leading zero, and the hex float "0x1p4" is 1·2^4 = 16.
    // Overflow returns ±HUGE_VAL instead of raising.
    const Case cases[] = {
        {u"1.5.3", 1.5}, {u"2e3", 2000.0}, {u" -0.25x", -0.25}, {u".5", 0.5}, {u"5.", 5.0},
        {u"2e", 2.0}, {u"1E-2", 0.01}, {u"+3", 3.0}, {u"0x1p4", 16.0}, {u"0x", 0.0},
        {u"1e400", HUGE_VAL}, {u"-inf", -HUGE_VAL}, {u"Infinity", HUGE_VAL}, {u"7\u4E2D", 7.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse<double>(String(c.text)), c.value) << Utf8(c.text);
    EXPECT_TRUE(std::isnan(Parse<double>(u"nan"_s)));
    EXPECT_TRUE(std::isnan(Parse<double>(u"NAN(1)"_s)));

    // A lone '.' or sign, an exponent with no digits before it, or a leading non-ASCII character
    // leaves no number, so these raise.
    for (const char16_t* text : {u"", u"abc", u".", u".e1", u"-", u"e5", u"\u4E2D1"})
    {
        try
        {
            Parse<double>(String(text), NumberStyle::Float);
            ADD_FAILURE() << Utf8(text);
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), ParseDoubleError()) << Utf8(text);
        }
    }
}

TEST(StringBuilder, GrowsToExactlyTheNeed)
{
    // "abc" plus its terminator fits in 4. EnsureCapacity(5) then grows to exactly length + 5 + 1
    // = 9, and asking again when 9 already suffices changes nothing.
    StringBuilder builder(4);
    EXPECT_EQ(builder.Capacity(), 4);
    builder.Append(u"abc");
    EXPECT_EQ(builder.Capacity(), 4);
    builder.EnsureCapacity(5);
    EXPECT_EQ(builder.Capacity(), 3 + 5 + 1);
    builder.EnsureCapacity(5);
    EXPECT_EQ(builder.Capacity(), 9);
    // Append(text, 2) takes only "gh", and the buffer stays zero-terminated at Length.
    builder.Append(u'd').Append(u"ef"_s).Append(u"ghij", 2);
    EXPECT_EQ(builder.Length(), 8);
    EXPECT_EQ(builder.Buffer()[8], 0);
    // ToString copies into a new counted String, so the builder keeps its own buffer.
    const String s = builder.ToString();
    EXPECT_EQ(s, u"abcdefgh");
    EXPECT_EQ(s.ShareCount(), 1);
    EXPECT_NE(s.Buffer(), builder.Buffer());
}

TEST(String, CopiesFromManyThreadsKeepTheCount)
{
    const String shared(u"shared across render rows");
    std::vector<std::thread> threads;
    // Eight threads each add and drop 40000 references to one buffer. A lost increment or
    // decrement would leave the final count off 1, or free the buffer early.
    for (int t = 0; t < 8; t++)
    {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; i++)
            {
                String copy = shared;
                String second = copy;
                copy = String();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.ShareCount(), 1);
}
