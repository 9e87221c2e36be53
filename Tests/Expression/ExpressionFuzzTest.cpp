/*
 * Fuzzes the parser and compiler. RandomFormula builds random expression trees as text, together
 * with the value they should give, computed through the same FunctionTable entries the compiler
 * calls; one test compares the compiled result with that value bit for bit. Two more tests feed
 * random fragment strings and randomly edited generated formulas to ParseAndRun, which only
 * requires a well-formed error on rejection and that evaluation returns. Fixed seeds make every
 * run produce the same inputs.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    // Formulas built from random trees, printed with their structure fixed by brackets, evaluated
    // both by the compiled code and directly through the function table.
    class RandomFormula
    {
    public:
        explicit RandomFormula(uint32_t seed) : random(seed) {}

        // Returns the text and stores the expected value for the variables a, b and c.
        std::u16string Generate(const double (&values)[3], double& value, int depth = 0)
        {
            // Past depth 6 only kinds 0 and 1, a number or a variable, can be drawn, which bounds
            // the height of the tree. Above that depth, kinds 2 and 3 both give a binary operator,
            // so operators are drawn twice as often as any other kind.
            const int kind = Pick(depth > 6 ? 2 : 6);
            switch (kind)
            {
            case 0:
            {
                static const char16_t* const numbers[] = {u"0", u"1", u"2.5", u".5", u"1e-3", u"3E+2", u"7.", u"1e400"};
                const char16_t* text = numbers[Pick(8)];
                // The expected value comes from strtod on the same ASCII text, so 1e400 becomes
                // infinity, and the parser has to read it the same way for the comparison to pass.
                value = std::strtod(std::string(text, text + std::char_traits<char16_t>::length(text)).c_str(), nullptr);
                return text;
            }
            case 1:
            {
                const int i = Pick(3);
                value = values[i];
                // Variables are named a, b and c after their index into values.
                return std::u16string(1, static_cast<char16_t>(u'a' + i));
            }
            case 2:
            case 3:
            {
                static const char16_t ops[] = u"+-*/^";
                const int op = Pick(5);
                double left, right;
                const std::u16string l = Generate(values, left, depth + 1);
                const std::u16string r = Generate(values, right, depth + 1);
                // The operator's value is taken from the table entry for its single character, so
                // the compiled code is checked against the table rather than against C++
                // arithmetic.
                value = Expression::FindFunction(String(std::u16string(1, ops[op])), Expression::BinaryOperator)->Call(left, right);
                // Every binary node is bracketed, so precedence and grouping never decide the
                // shape of the tree. A blank may appear on either side of the operator.
                return Open() + l + Blank() + ops[op] + Blank() + r + Close();
            }
            case 4:
            {
                double operand;
                const std::u16string inner = Generate(values, operand, depth + 1);
                // Plain negation flips the sign bit, so the compiled prefix minus must produce the
                // same bits, -0 for an operand of 0 included.
                value = -operand;
                return Open() + u"-" + inner + Close();
            }
            default:
            {
                // Only the first 27 of the table's entries are drawn. For unary entries b stays 0
                // and is still passed to Call.
                const Expression::FunctionEntry& f = Expression::FunctionTable[Pick(27)];
                double a, b = 0;
                std::u16string text = Case(f.name) + Open() + Generate(values, a, depth + 1);
                if (f.arity == 2)
                {
                    text += u',';
                    text += Blank();
                    text += Generate(values, b, depth + 1);
                }
                value = f.Call(a, b);
                return text + Close();
            }
            }
        }

        // The modulo keeps results in [0, n); n must be positive.
        int Pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

    private:
        std::u16string Open() { return std::u16string(1, u"([{"[Pick(3)]); }
        std::u16string Close() { return std::u16string(1, u")]}"[Pick(3)]); }
        // A blank appears with probability one third.
        std::u16string Blank() { return Pick(3) == 0 ? u" " : u""; }
        std::u16string Case(const char16_t* name)
        {
            std::u16string s(name);
            // One name in four is upper-cased; c - 'a' + 'A' maps each lowercase letter to its
            // capital, and the parser must accept that spelling.
            if (Pick(4) == 0)
                for (char16_t& c : s)
                    c = static_cast<char16_t>(c - u'a' + u'A');
            return s;
        }

        std::mt19937 random;
    };

    bool SameValue(double a, double b)
    {
        // Any two NaNs count as equal whatever their sign or payload. All other values must match
        // bit for bit, so 0 and -0 differ.
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    }

    TEST(ExpressionFuzzTest, RandomTreesEvaluateLikeTheFunctionTable)
    {
        RandomFormula generator(12345);
        const double values[3] = {0.75, -2.0, 3.5};
        for (int i = 0; i < 1500; i++)
        {
            double expected;
            const String text(generator.Generate(values, expected));
            ExpressionError error;
            const Expression e = Expression::Parse(text, &error);
            ASSERT_TRUE(e) << text << ": " << error.message << " at " << error.position;
            const Collections::Array<String> names = e.Paramters();
            // Variables absent from the formula drop out of the argument list.
            double arguments[3];
            // Each parameter name is a single letter a, b or c, so its first character indexes
            // values. Only the variables that occur are listed, in the order Paramters returns
            // them, which is also the order Evaluate expects.
            for (int32_t k = 0; k < names.Count(); k++)
                arguments[k] = values[names[k][0] - u'a'];
            const double actual = e.Evaluate(arguments, names.Count());
            EXPECT_TRUE(SameValue(actual, expected)) << text << " gave " << actual << ", expected " << expected;
        }
    }

    // Anything may come back, a value or an error; nothing may crash, hang or read outside the
    // caller's values.
    void ParseAndRun(const String& text)
    {
        ExpressionError error;
        const Expression e = Expression::Parse(text, &error);
        if (!e)
        {
            // A rejection must carry a message and a position inside the text, where a position
            // equal to the length is allowed.
            EXPECT_FALSE(error.message.IsEmpty()) << text;
            EXPECT_GE(error.position, 0) << text;
            EXPECT_LE(error.position, text.Length()) << text;
            return;
        }
        // Every parameter gets 0.5. The three-value call then also runs formulas with more or
        // fewer than three variables.
        std::vector<double> values(static_cast<size_t>(e.Paramters().Count()), 0.5);
        (void)e.Evaluate(values.data(), static_cast<int32_t>(values.size()));
        (void)e(1.0, 2.0, 3.0);
    }

    TEST(ExpressionFuzzTest, RandomTextsNeverCrash)
    {
        // The fragments include lone surrogate halves, a full surrogate pair and a CJK character,
        // so the input is not limited to ASCII.
        static const char16_t* const pieces[] = {
            u"x", u"y", u"Z", u"1", u"2.5", u".5", u"1e-3", u"1e", u"e", u".", u"..", u"2x", u"+", u"-", u"*", u"/", u"^",
            u"(", u")", u"[", u"]", u"{", u"}", u",", u" ", u"\t", u"sin", u"MAX", u"log", u"pow", u"sqrt", u"%", u"_",
            u"中", u"\xD83D", u"\xDE00", u"😀", u"1.5.3", u"-(", u"max(", u",-",
        };
        constexpr int pieceCount = sizeof pieces / sizeof pieces[0];
        std::mt19937 random(777);
        for (int i = 0; i < 4000; i++)
        {
            std::u16string text;
            // Each text has 0 to 23 fragments, so the empty text is among the inputs.
            const int n = static_cast<int>(random() % 24);
            for (int k = 0; k < n; k++)
                text += pieces[random() % pieceCount];
            ParseAndRun(String(text));
        }
    }

    TEST(ExpressionFuzzTest, MutatedFormulasNeverCrash)
    {
        RandomFormula generator(99);
        std::mt19937 random(4242);
        static const char16_t alphabet[] = u"xyz0123456789.eE+-*/^()[]{}, %_";
        const double values[3] = {1, 2, 3};
        for (int i = 0; i < 1500; i++)
        {
            double ignored;
            std::u16string text = generator.Generate(values, ignored);
            const int edits = 1 + static_cast<int>(random() % 4);
            // The edits stop early if deletions leave the text empty, because random() % 0 would
            // be undefined.
            for (int k = 0; k < edits && !text.empty(); k++)
            {
                const size_t at = random() % text.size();
                switch (random() % 3)
                {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    // Subtracting one keeps the array's terminating zero out of the draw.
                    text.insert(at, 1, alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)]);
                    break;
                default:
                    text[at] = alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)];
                    break;
                }
            }
            ParseAndRun(String(text));
        }
    }
}
