/*
 * Checks evaluation results: a table of formulas with expected values covering precedence,
 * grouping, prefix minus, every named function and the number forms, then parameter naming, the
 * calling forms, NaN and signed-zero behaviour, missing values, many variables, shared copies and
 * concurrent calls. Compile parses with an error record and reports the message and position on
 * failure. It returns the possibly empty Expression, so callers can still ASSERT on it.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    Expression Compile(const char16_t* text)
    {
        ExpressionError error;
        Expression e = Expression::Parse(String(text), &error);
        EXPECT_TRUE(e) << String(text) << ": " << error.message << " at " << error.position;
        return e;
    }

    struct Evaluation
    {
        const char16_t* text;
        double x, y, z;
        double expected;
    };

    // Several rows fix grouping and order. 2^3^2 = 64 and x^y^z with 2, 3, 2 = 64 mean ^ groups
    // left to right, as (2^3)^2. 10-4-3 = 3 and 64/4/2 = 8 do the same for minus and divide. -x^2
    // = -9 shows that ^ binds tighter than prefix minus. log(2, 8) = 3 puts the base first.
    const Evaluation Evaluations[] = {
        {u"2+2*2", 0, 0, 0, 6},
        {u"2^3^2", 0, 0, 0, 64},
        {u"(2+2)*2", 0, 0, 0, 8},
        {u"max(1, 2)", 0, 0, 0, 2},
        {u"min(1, 2)", 0, 0, 0, 1},
        {u"log(2, 8)", 0, 0, 0, 3},
        {u"pow(2, 10)", 0, 0, 0, 1024},
        {u"x+y", 1, 2, 0, 3},
        {u"y-x", 1, 2, 0, 1},
        {u"x/y", 1, 4, 0, 0.25},
        {u"10-4-3", 0, 0, 0, 3},
        {u"64/4/2", 0, 0, 0, 8},
        {u"z+y*x", 2, 3, 4, 10},
        {u"z-y-x", 1, 2, 10, 7},
        {u"-x+1", 3, 0, 0, -2},
        {u"-x^2", 3, 0, 0, -9},
        {u"-x*y", 3, 2, 0, -6},
        {u"-(x+1)", 3, 0, 0, -4},
        {u"(-x)^2", 3, 0, 0, 9},
        {u"max(-x, y)", 3, 2, 0, 2},
        {u"2*(-3)", 0, 0, 0, -6},
        {u"SIN(x)", 0.5, 0, 0, std::sin(0.5)},
        {u"sin(x)*cos(y)", 0.5, 0.25, 0, std::sin(0.5) * std::cos(0.25)},
        {u"abs(x)+sign(y)", -2, -5, 0, 1},
        {u"sign(0)+sign(3)", 0, 0, 0, 1},
        {u"ln(exp(2))", 0, 0, 0, 2},
        {u"lg(1000)", 0, 0, 0, 3},
        {u"sqrt(16)", 0, 0, 0, 4},
        {u"gamma(5)", 0, 0, 0, 24},
        {u"trunc(-2.7)+round(2.5)", 0, 0, 0, 1},
        {u"floor(-0.5)+ceil(0.5)", 0, 0, 0, 0},
        {u"tan(0)+asin(0)+acos(1)+atan(0)", 0, 0, 0, 0},
        {u"sh(0)+ch(0)+th(0)+ash(0)+ach(1)+ath(0)", 0, 0, 0, 1},
        {u"1e-5*1e5", 0, 0, 0, 1},
        {u"1.5E+2", 0, 0, 0, 150},
        {u".5+1.", 0, 0, 0, 1.5},
        {u"3", 0, 0, 0, 3},
        {u"x", 7, 0, 0, 7},
        {u"(((x)))", 7, 0, 0, 7},
        {u"[x+1}*{2)", 1, 0, 0, 4},
        {u"max(max(x, y), max(z, 1))*min(2, pow(x, 0))", 5, 6, 7, 7},
        // An odd number of pending slots around a call exercises the stack alignment both ways.
        {u"1+(2+(3+sin(0)))", 0, 0, 0, 6},
        {u"1+(2+(3+(4+sin(0))))", 0, 0, 0, 10},
        {u"x^y^z", 2, 3, 2, 64},
    };

    TEST(ExpressionTest, EvaluatesFormulas)
    {
        for (const Evaluation& c : Evaluations)
        {
            const Expression e = Compile(c.text);
            ASSERT_TRUE(e);
            EXPECT_DOUBLE_EQ(e(c.x, c.y, c.z), c.expected) << String(c.text);
        }
    }

    TEST(ExpressionTest, NamesAreSortedOrdinallyAndUnique)
    {
        struct Case
        {
            const char16_t* text;
            std::vector<String> names;
        };
        // Names sort by code unit, so X comes before x and x10 before x2. A function name with no
        // bracket after it, as sin here, is a variable, and a repeated name is listed once.
        const Case cases[] = {
            {u"z+y+x", {u"x", u"y", u"z"}},
            {u"a*b+a", {u"a", u"b"}},
            {u"x+X", {u"X", u"x"}},
            {u"x + sin", {u"sin", u"x"}},
            {u"x2*x10", {u"x10", u"x2"}},
            {u"3", {}},
        };
        for (const Case& c : cases)
        {
            const Collections::Array<String> names = Compile(c.text).Paramters();
            ASSERT_EQ(names.Count(), static_cast<int32_t>(c.names.size())) << String(c.text);
            for (int32_t i = 0; i < names.Count(); i++)
                EXPECT_EQ(names[i], c.names[static_cast<size_t>(i)]) << String(c.text);
        }
    }

    TEST(ExpressionTest, ArgumentFormsPassValuesInOrder)
    {
        const Expression two = Compile(u"x*10+y");
        float a = 1, b = 2;
        const float ca = 1, cb = 2;
        // The call operator takes one to three values, float or double, const or not, and binds
        // them to the sorted names in order: 1*10 + 2 = 12.
        EXPECT_EQ(two(a, b), 12);
        EXPECT_EQ(two(ca, cb), 12);
        const Expression three = Compile(u"x*100+y*10+z");
        const float cc = 3;
        EXPECT_EQ(three(ca, cb, cc), 123);
        EXPECT_EQ(three(1.0, 2.0, 3.0), 123);
        const Expression one = Compile(u"x*2");
        EXPECT_EQ(one(a), 2);
        EXPECT_EQ(Compile(u"6*7")(), 42);
        const double values[4] = {1, 2, 3, 4};
        // The array form binds a, b, c, d to 1, 2, 3, 4: 1 - 2 + 3*4 = 11.
        EXPECT_EQ(Compile(u"a-b+c*d").Evaluate(values, 4), 11);
    }

    TEST(ExpressionTest, NotANumberResultsAreReturnedUnchecked)
    {
        EXPECT_TRUE(std::isnan(Compile(u"sqrt(x)")(-1.0, 0.0, 0.0)));
        EXPECT_TRUE(std::isinf(Compile(u"1/x")(0.0, 0.0, 0.0)));
        // max and min keep their first argument when either is not a number.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(Compile(u"max(x, y)")(1.0, nan, 0.0), 1);
        EXPECT_TRUE(std::isnan(Compile(u"max(x, y)")(nan, 1.0, 0.0)));
        EXPECT_EQ(Compile(u"min(x, y)")(1.0, nan, 0.0), 1);
        // sign maps NaN to -1.
        EXPECT_EQ(Compile(u"sign(x)")(nan, 0.0, 0.0), -1);
    }

    TEST(ExpressionTest, NegationFlipsTheSignBit)
    {
        // Negation flips the sign bit instead of subtracting from zero, which would give +0. So -0
        // stays negative, even through 1*(-x).
        EXPECT_TRUE(std::signbit(Compile(u"-x")(0.0, 0.0, 0.0)));
        EXPECT_FALSE(std::signbit(Compile(u"-(-x)")(0.0, 0.0, 0.0)));
        EXPECT_TRUE(std::signbit(Compile(u"1*(-x)")(0.0, 0.0, 0.0)));
    }

    TEST(ExpressionTest, MissingValuesReadAsNotANumber)
    {
        const Expression e = Compile(u"a+b+c+d");
        // Variables past the number of values passed read as NaN. With three values d is NaN; with
        // one value b is NaN, so 0*5 + b is NaN.
        EXPECT_TRUE(std::isnan(e(1.0, 2.0, 3.0)));
        const Expression f = Compile(u"0*a+b");
        float x = 5;
        EXPECT_TRUE(std::isnan(f(x)));
    }

    TEST(ExpressionTest, ManyVariablesReachTheirValues)
    {
        // Beyond the sixteenth variable the offsets no longer fit one signed byte.
        String text;
        std::vector<double> values;
        double expected = 0;
        for (int i = 0; i < 40; i++)
        {
            // Names run vaa, vab, ... vaz, vba, so sorting keeps index order and value i + 1
            // reaches the i-th name. Each term after the first carries factor i, giving 1 + 2*1 +
            // 3*2 + ... + 40*39.
            char16_t name[4] = {u'v', static_cast<char16_t>(u'a' + i / 26), static_cast<char16_t>(u'a' + i % 26), 0};
            text = text.IsEmpty() ? String(name) : text + u"+" + String(name) + u"*" + ToString(i);
            values.push_back(i + 1);
            expected += (i + 1) * (i == 0 ? 1 : i);
        }
        const Expression e = Expression::Parse(text, nullptr);
        ASSERT_TRUE(e);
        ASSERT_EQ(e.Paramters().Count(), 40);
        EXPECT_EQ(e.Evaluate(values.data(), 40), expected);
    }

    TEST(ExpressionTest, CopiesShareTheCompiledCode)
    {
        Expression a = Compile(u"x+1");
        const Expression b = a;
        // Copies share the same Info. Clearing one leaves the other working, and the empty
        // Expression evaluates to NaN.
        EXPECT_EQ(a.Info(), b.Info());
        a = Expression();
        EXPECT_FALSE(a);
        EXPECT_EQ(b(1.0, 0.0, 0.0), 2);
        EXPECT_TRUE(std::isnan(a(1.0, 0.0, 0.0)));
        EXPECT_EQ(b.Info()->Source(), u"x+1"_s);
    }

    TEST(ExpressionTest, RunsConcurrently)
    {
        const Expression e = Compile(u"sin(x)*cos(y)+max(x, y)^2");
        std::vector<double> expected;
        for (int i = 0; i < 2000; i++)
            expected.push_back(e(i * 1e-3, i * 2e-3, 0.0));
        EXPECT_NEAR(expected[1000], std::sin(1.0) * std::cos(2.0) + 4.0, 1e-12);
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 4; t++)
        {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; i++)
                {
                    // Four threads repeat the same calls on the shared Expression, and each result
                    // must match the reference exactly.
                    if (e(i * 1e-3, i * 2e-3, 0.0) != expected[static_cast<size_t>(i)])
                        wrong++;
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}
