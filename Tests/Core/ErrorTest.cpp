/*
 * Checks the text of Exception. The text is the message, then two CRLF pairs, then "Method" with a
 * full-width colon and the signature, then CRLF and "Line" with a full-width colon and the number,
 * all converted from UTF-16 into a narrow std::string. It also checks that Exception can be caught
 * as a standard exception, and the fixed numeric values of MessageLevel.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "Core/Error.h"
#include "Core/MessageLevel.h"
#include "Core/String.h"

using namespace Olvren;

TEST(Error, TextJoinsMessageSignatureAndLine)
{
    struct Case
    {
        const char16_t* signature;
        int32_t line;
        String message;
        std::string expected;
    };
    // An empty message leaves the text starting with the CRLF pairs, and a null signature gives an
    // empty Method field.
    const Case cases[] = {
        {u"int __cdecl Olvren::Parse<int>(const class Olvren::String &,enum Olvren::NumberStyle)", 108, String(),
         "\r\n\r\nMethod：int __cdecl Olvren::Parse<int>(const class Olvren::String &,enum Olvren::NumberStyle)\r\nLine：108"},
        {u"void __thiscall Olvren::Collections::Store<unsigned char>::SetCapacity(int)", 514, u"参数太小！"_s,
         "参数太小！\r\n\r\nMethod：void __thiscall Olvren::Collections::Store<unsigned char>::SetCapacity(int)\r\nLine：514"},
        // The path follows the message directly.
        {u"sig", 29, u"无法打开文件"_s + u"/tmp/场景.obj", "无法打开文件/tmp/场景.obj\r\n\r\nMethod：sig\r\nLine：29"},
        // Braces in the message are text, not placeholders.
        {u"sig", -1, u"{0} and {9}"_s, "{0} and {9}\r\n\r\nMethod：sig\r\nLine：-1"},
        {nullptr, 0, u"m"_s, "m\r\n\r\nMethod：\r\nLine：0"},
    };
    for (const Case& c : cases)
    {
        const Exception e = CreateException(c.signature, c.line, c.message);
        EXPECT_EQ(std::string(e.what()), c.expected);
    }
}

TEST(Error, CharactersWithoutAnEncodingArriveAsQuestionMarks)
{
    // 0xD800 and 0xDFFF are unpaired surrogates and cannot be encoded, so each becomes '?' and the
    // letters around them are kept.
    const char16_t message[] = {u'a', 0xD800, u'b', 0xDFFF, 0};
    const Exception e = CreateException(u"sig", 1, String(message));
    EXPECT_EQ(std::string(e.what()), "a?b?\r\n\r\nMethod：sig\r\nLine：1");
}

TEST(Error, ThrownExceptionIsCaughtAsTheStandardType)
{
    // The build fails if Exception stops deriving from std::runtime_error.
    static_assert(std::is_base_of_v<std::runtime_error, Exception>);
    try
    {
        ThrowException(u"void __cdecl f(void)", 7, u"当前流已关闭"_s);
        // FAIL is reached only if ThrowException returns instead of throwing.
        FAIL();
    }
    catch (const std::exception& e)
    {
        EXPECT_NE(dynamic_cast<const Exception*>(&e), nullptr);
        EXPECT_EQ(std::string(e.what()), "当前流已关闭\r\n\r\nMethod：void __cdecl f(void)\r\nLine：7");
    }
}

TEST(MessageLevel, ValuesAreFixed)
{
    // MessageLevel must stay 4 bytes wide, with Info, Warning and Error numbered 0, 1 and 2.
    static_assert(sizeof(MessageLevel) == 4);
    EXPECT_EQ(static_cast<int32_t>(MessageLevel::Info), 0);
    EXPECT_EQ(static_cast<int32_t>(MessageLevel::Warning), 1);
    EXPECT_EQ(static_cast<int32_t>(MessageLevel::Error), 2);
}
