/*
 * Pins down the grammar: which texts Parse rejects and with which message and position, that any
 * opening bracket matches any closing one, the predecessor and successor masks of each token
 * class, CheckSyntax on raw token lists, and the limits on nesting depth, tree height and source
 * length. A rejection carries either the shared SyntaxError message or a message that embeds the
 * text of the token that could not be classified.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    struct Rejection
    {
        const char16_t* source;
        const char16_t* message;
        int32_t position;
    };

    const char16_t* const SyntaxError = u"表达式语法错误！";

    TEST(ExpressionGrammarTest, RejectsWithMessageAndPosition)
    {
        // Positions are character offsets. Classification failures point at the start of the bad
        // token, as 2 in "1+..". Syntax errors point at a token of the sequence, as 3 in "(x+1",
        // the final 1, because the bracket never closes.
        const Rejection cases[] = {
            {u"", SyntaxError, 0},
            {u" \t\r\n", SyntaxError, 0},
            {u"sin x", SyntaxError, 0},
            {u"(x+1", SyntaxError, 3},
            {u"x+", u"无法确定记号+的类型！", 1},
            {u"-", u"无法确定记号-的类型！", 0},
            {u"2*-3", u"无法确定记号-的类型！", 2},
            {u"x %", u"无法确定记号%的类型！", 2},
            {u"a_b", u"无法确定记号_的类型！", 1},
            {u".x+1", u"无法确定记号.x的类型！", 0},
            {u"1+..", u"无法确定记号..的类型！", 2},
            {u"2x", u"无法确定记号2x的类型！", 0},
            {u"y*1.5.3", u"无法确定记号1.5.3的类型！", 2},
            // What follows a top-level comma or an early closing bracket is not ignored.
            {u"1,2", SyntaxError, 1},
            {u"x)+(y", SyntaxError, 1},
            {u"(1,2)", SyntaxError, 2},
            // Each function takes exactly its number of arguments.
            {u"max(1)", SyntaxError, 5},
            {u"sin(1,2)", SyntaxError, 5},
            {u"log(1,2,3)", SyntaxError, 7},
            {u"max((1,2))", SyntaxError, 6},
            {u"()", SyntaxError, 0},
            {u"x()", SyntaxError, 0},
            {u"1 2", SyntaxError, 0},
            {u"x y", SyntaxError, 0},
            {u"(x)(y)", SyntaxError, 2},
        };
        for (const Rejection& c : cases)
        {
            ExpressionError error;
            // The position starts at -7, so a Parse that never wrote it would be caught. The
            // source must be copied into the error on every rejection.
            error.position = -7;
            const Expression e = Expression::Parse(String(c.source), &error);
            EXPECT_FALSE(e) << String(c.source);
            EXPECT_EQ(error.source, String(c.source));
            EXPECT_EQ(error.message, String(c.message)) << String(c.source);
            EXPECT_EQ(error.position, c.position) << String(c.source);
            // Passing no error record must not change the outcome.
            EXPECT_FALSE(Expression::Parse(String(c.source), nullptr)) << String(c.source);
        }
    }

    TEST(ExpressionGrammarTest, AcceptsAnyBracketShape)
    {
        // Bracket kinds are not paired, so (x+1] and sin{x) both parse.
        for (const char16_t* text : {u"(x+1]", u"{x}", u"max[1, 2}", u"sin{x)", u"(((1)))"})
        {
            ExpressionError error;
            EXPECT_TRUE(Expression::Parse(String(text), &error)) << String(text) << ": " << error.message;
        }
    }

    TEST(ExpressionGrammarTest, NeighbourTables)
    {
        struct Row
        {
            int32_t cls, before, after;
        };
        // Each row pairs a class value with the masks of classes allowed before and after it;
        // class 1 allows nothing on either side.
        const Row rows[] = {
            {2, 361, 433}, {4, 361, 433}, {8, 873, 590}, {16, 150, 433}, {32, 22, 590},
            {64, 41, 526}, {128, 150, 432}, {256, 150, 590}, {512, 361, 8}, {1, 0, 0},
        };
        for (const Row& r : rows)
        {
            EXPECT_EQ(Expression::PredecessorMask(r.cls), r.before) << r.cls;
            EXPECT_EQ(Expression::SuccessorMask(r.cls), r.after) << r.cls;
        }
    }

    TEST(ExpressionGrammarTest, CheckSyntaxOnTokenLists)
    {
        Collections::List<Expression::Token> empty;
        ExpressionError error;
        // The position starts nonzero to show that an empty list resets it to 0.
        error.position = 5;
        EXPECT_FALSE(Expression::CheckSyntax(empty, &error));
        EXPECT_EQ(error.message, String(SyntaxError));
        EXPECT_EQ(error.position, 0);
        EXPECT_FALSE(Expression::CheckSyntax(empty, nullptr));

        // Unclassified tokens never pass.
        Collections::List<Expression::Token> raw = Expression::Tokenize(u"x+1"_s);
        // Tokenize does not assign classes, so its output fails until ClassifyToken has run over
        // it.
        EXPECT_FALSE(Expression::CheckSyntax(raw, nullptr));
    }

    TEST(ExpressionGrammarTest, NestingIsLimited)
    {
        auto nested = [](int depth, std::u16string_view open, std::u16string_view close) {
            std::u16string text;
            for (int i = 0; i < depth; i++)
                text += open;
            text += u"x";
            for (int i = 0; i < depth; i++)
                text += close;
            return String(text);
        };
        // Exactly MaxNesting levels pass, whether formed by plain brackets or by function calls.
        EXPECT_TRUE(Expression::Parse(nested(Expression::MaxNesting, u"(", u")"), nullptr));
        EXPECT_TRUE(Expression::Parse(nested(Expression::MaxNesting, u"sin(", u")"), nullptr));

        ExpressionError error;
        const int32_t depth = Expression::MaxNesting + 1;
        EXPECT_FALSE(Expression::Parse(nested(depth, u"(", u")"), &error));
        EXPECT_EQ(error.message, String(SyntaxError));
        // The failure is reported at the bracket that goes over the limit, offset depth - 1.
        EXPECT_EQ(error.position, depth - 1);
        // Twenty thousand nested prefix-minus groups must still come back as an ordinary syntax
        // error.
        EXPECT_FALSE(Expression::Parse(nested(20000, u"-(", u")"), &error));
        EXPECT_EQ(error.message, String(SyntaxError));
    }

    TEST(ExpressionGrammarTest, TreeHeightIsLimited)
    {
        // A chain of operators nests without brackets: each one adds a level to the tree.
        std::u16string chain = u"x";
        // The chain holds MaxTreeHeight copies of x, so with x = 1 the sum equals MaxTreeHeight.
        for (int i = 1; i < Expression::MaxTreeHeight; i++)
            chain += u"+x";
        String text(chain);
        const Expression longest = Expression::Parse(text, nullptr);
        ASSERT_TRUE(longest);
        EXPECT_EQ(longest(1.0, 0.0, 0.0), Expression::MaxTreeHeight);

        ExpressionError error;
        text += u"+x"_s;
        EXPECT_FALSE(Expression::Parse(text, &error));
        EXPECT_EQ(error.message, String(SyntaxError));
        // The extra +x is blamed at its plus sign, two characters from the end.
        EXPECT_EQ(error.position, text.Length() - 2);
    }

    TEST(ExpressionGrammarTest, OverlongTextIsRejected)
    {
        // The text is one character over MaxSourceLength, and the error points at the first
        // character past the limit.
        const String text(std::u16string(static_cast<size_t>(Expression::MaxSourceLength) + 1, u'1'));
        ExpressionError error;
        EXPECT_FALSE(Expression::Parse(text, &error));
        EXPECT_EQ(error.message, String(SyntaxError));
        EXPECT_EQ(error.position, Expression::MaxSourceLength);
    }
}
