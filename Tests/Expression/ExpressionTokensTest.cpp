/*
 * Tests the lexer and classifier on their own. Tokenize cuts text into tokens with character
 * positions; ClassifyToken gives each token a class from the previous token's class and whether it
 * is the last one; FindFunction looks entries up in FunctionTable by name and class. The local
 * Classify helper runs classification over a list in order, as a parse does, and stops at the
 * first failure, which leaves the later tokens unclassified.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    using Token = Expression::Token;

    // Tokenizes and classifies as a parse does; false at the first token that gets no class.
    bool Classify(Collections::List<Token>& tokens)
    {
        for (int32_t i = 0; i < tokens.Count(); i++)
        {
            // The first token has no predecessor. The class of the one before is what separates
            // prefix minus, as in -x, from binary minus, as in x-1.
            const int32_t* previous = i > 0 ? &tokens[i - 1].tokenClass : nullptr;
            // The flag is true only for the final token of the list.
            if (!Expression::ClassifyToken(tokens[i], previous, i == tokens.Count() - 1))
                return false;
        }
        return true;
    }

    struct Expected
    {
        const char16_t* text;
        int32_t tokenClass;
        int32_t position;
    };

    struct TokenCase
    {
        const char16_t* source;
        std::vector<Expected> tokens;
    };

    TEST(ExpressionTokensTest, CutsAndClassifiesTokens)
    {
        // SIN before a bracket gets a different class from sin standing alone, which is classed
        // like x. Minus gets one class at the start or after a bracket or comma, and another after
        // an operand. Positions count skipped whitespace, so in "x + sin" the plus is at 2.
        const TokenCase cases[] = {
            {u"SIN(x)", {{u"SIN", 512, 0}, {u"(", 8, 3}, {u"x", 4, 4}, {u")", 16, 5}}},
            {u"x + sin", {{u"x", 4, 0}, {u"+", 256, 2}, {u"sin", 4, 4}}},
            {u"x2", {{u"x2", 4, 0}}},
            {u"-x", {{u"-", 64, 0}, {u"x", 4, 1}}},
            {u"x-1", {{u"x", 4, 0}, {u"-", 256, 1}, {u"1", 2, 2}}},
            {u"(-3)", {{u"(", 8, 0}, {u"-", 64, 1}, {u"3", 2, 2}, {u")", 16, 3}}},
            {u"max(a,-b)", {{u"max", 512, 0}, {u"(", 8, 3}, {u"a", 4, 4}, {u",", 32, 5}, {u"-", 64, 6}, {u"b", 4, 7}, {u")", 16, 8}}},
            {u"1e-5+2E+3", {{u"1e-5", 2, 0}, {u"+", 256, 4}, {u"2E+3", 2, 5}}},
            {u"1.5e3*.5", {{u"1.5e3", 2, 0}, {u"*", 256, 5}, {u".5", 2, 6}}},
            // An exponent sign joins only a number, and only when a digit follows it.
            {u"xe-5", {{u"xe", 4, 0}, {u"-", 256, 2}, {u"5", 2, 3}}},
            {u"\t[x]\r\n{y}\v\f", {{u"[", 8, 1}, {u"x", 4, 2}, {u"]", 16, 3}, {u"{", 8, 6}, {u"y", 4, 7}, {u"}", 16, 8}}},
            {u"x.y^2", {{u"x.y", 4, 0}, {u"^", 256, 3}, {u"2", 2, 4}}},
        };
        for (const TokenCase& c : cases)
        {
            Collections::List<Token> tokens = Expression::Tokenize(String(c.source));
            ASSERT_TRUE(Classify(tokens)) << String(c.source);
            ASSERT_EQ(tokens.Count(), static_cast<int32_t>(c.tokens.size())) << String(c.source);
            for (int32_t i = 0; i < tokens.Count(); i++)
            {
                const Expected& e = c.tokens[static_cast<size_t>(i)];
                EXPECT_EQ(tokens[i].text, String(e.text)) << String(c.source) << " token " << i;
                EXPECT_EQ(tokens[i].tokenClass, e.tokenClass) << String(c.source) << " token " << i;
                EXPECT_EQ(tokens[i].position, e.position) << String(c.source) << " token " << i;
            }
        }
    }

    TEST(ExpressionTokensTest, UnclassifiableTokens)
    {
        struct Case
        {
            const char16_t* source;
            const char16_t* token;
        };
        // Runs that start like a number but are none, lone operators and foreign characters.
        const Case cases[] = {
            {u"2x", u"2x"},     {u"1.5.3", u"1.5.3"}, {u".x", u".x"}, {u"..", u".."}, {u"x+.", u"."},
            {u"2e-x", u"2e"},   {u"1e", u"1e"},       {u"-", u"-"},   {u"2*-3", u"-"},  {u"x_1", u"_"},
            {u"50%", u"%"},     {u"x*中", u"中"},     {u"x+😀", u"😀"}, {u"+x", u"+"},   {u"x+", u"+"},
        };
        for (const Case& c : cases)
        {
            Collections::List<Token> tokens = Expression::Tokenize(String(c.source));
            EXPECT_FALSE(Classify(tokens)) << String(c.source);
            int32_t failed = 0;
            // Tokens that were never classified keep Boundary, and Classify stops at the first
            // failure, so the first token still holding Boundary is the one that failed.
            while (failed < tokens.Count() && tokens[failed].tokenClass != Expression::Boundary)
                failed++;
            ASSERT_LT(failed, tokens.Count()) << String(c.source);
            EXPECT_EQ(tokens[failed].text, String(c.token)) << String(c.source);
        }
    }

    TEST(ExpressionTokensTest, ClassifiedTokenIsLeftAlone)
    {
        Token token{u"x"_s, Expression::Number, 0};
        // A token that already has a class is accepted unchanged, even when the class, Number
        // here, does not fit the text.
        EXPECT_TRUE(Expression::ClassifyToken(token, nullptr, true));
        EXPECT_EQ(token.tokenClass, Expression::Number);
    }

    TEST(ExpressionTokensTest, FunctionTable)
    {
        const Expression::FunctionEntry* table = Expression::FunctionTable;
        // The table has 33 entries: abs first and ^ last, with precedence 3, and 2^10 = 1024.
        EXPECT_EQ(Expression::FunctionCount, 33);
        EXPECT_EQ(String(table[0].name), u"abs"_s);
        EXPECT_EQ(String(table[32].name), u"^"_s);
        EXPECT_EQ(table[32].precedence, 3);
        EXPECT_EQ(table[32].Call(2, 10), 1024);
        // Binary entries take their arguments in the order written.
        const Token log{u"LOG"_s, 1, 0};
        // Lookup ignores letter case, so LOG finds log, and log(2, 8) = 3 with the base first.
        const Expression::FunctionEntry* entry = Expression::FindFunction(log, Expression::NamedFunction);
        ASSERT_NE(entry, nullptr);
        EXPECT_DOUBLE_EQ(entry->Call(2, 8), 3);
        // Looking - up with Boundary yields its prefix entry, while BinaryOperator yields
        // subtraction: 5 - 3 = 2.
        EXPECT_EQ(Expression::FindFunction(u"-"_s, Expression::Boundary)->tokenClass, Expression::PrefixOperator);
        EXPECT_EQ(Expression::FindFunction(u"-"_s, Expression::BinaryOperator)->Call(5, 3), 2);
        EXPECT_EQ(Expression::FindFunction(u"/"_s, Expression::BinaryOperator)->Call(1, 4), 0.25);
        // A name must match whole and in the right class: sin is not a binary operator, and
        // neither sinh nor si is in the table.
        EXPECT_EQ(Expression::FindFunction(u"sin"_s, Expression::BinaryOperator), nullptr);
        EXPECT_EQ(Expression::FindFunction(u"sinh"_s, Expression::Boundary), nullptr);
        EXPECT_EQ(Expression::FindFunction(u"si"_s, Expression::Boundary), nullptr);
        for (const Expression::FunctionEntry& e : Expression::FunctionTable)
            EXPECT_EQ(Expression::FindFunction(String(e.name), e.tokenClass), &e);
    }
}
