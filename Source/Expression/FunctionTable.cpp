/*
 * Holds the constant table of named functions and operators that the expression code looks up by
 * name. Each entry has a token class, a precedence, an arity and a pointer to a one- or
 * two-argument double function. FindFunction scans the table in order, compares names
 * case-insensitively for ASCII letters, and returns the first entry whose class matches, with
 * Boundary matching any class. Address turns an entry's function pointer into an integer.
 */
#include <cmath>
#include <cstring>

#include "Expression/Expression.h"

namespace Olvren
{
    namespace
    {
        // Wrappers rather than the library's own names: their addresses are constants, so the
        // table is constant data that any static initialiser may already read.
        double Abs(double a) { return std::fabs(a); }
        // Zero and negative zero both give 0.
        double Sign(double a) { return a > 0.0 ? 1.0 : (a == 0.0 ? 0.0 : -1.0); }
        double Ln(double a) { return std::log(a); }
        double Lg(double a) { return std::log10(a); }
        // Logarithm of b in base a: log(2, 8) is ln 8 / ln 2 = 3.
        double Log(double a, double b) { return std::log(b) / std::log(a); }
        double Sqrt(double a) { return std::sqrt(a); }
        double Exp(double a) { return std::exp(a); }
        double Pow(double a, double b) { return std::pow(a, b); }
        double Gamma(double a) { return std::tgamma(a); }
        double Trunc(double a) { return std::trunc(a); }
        double Round(double a) { return std::round(a); }
        double Sin(double a) { return std::sin(a); }
        double Cos(double a) { return std::cos(a); }
        double Tan(double a) { return std::tan(a); }
        double Asin(double a) { return std::asin(a); }
        double Acos(double a) { return std::acos(a); }
        double Atan(double a) { return std::atan(a); }
        double Sinh(double a) { return std::sinh(a); }
        double Cosh(double a) { return std::cosh(a); }
        double Tanh(double a) { return std::tanh(a); }
        double Asinh(double a) { return std::asinh(a); }
        double Acosh(double a) { return std::acosh(a); }
        double Atanh(double a) { return std::atanh(a); }
        // Returns a unless b is greater, so equal values give a.
        double Max(double a, double b) { return b > a ? b : a; }
        double Min(double a, double b) { return a > b ? b : a; }
        double Floor(double a) { return std::floor(a); }
        double Ceil(double a) { return std::ceil(a); }
        double Negate(double a) { return -a; }
        double Add(double a, double b) { return a + b; }
        double Subtract(double a, double b) { return a - b; }
        double Multiply(double a, double b) { return a * b; }
        double Divide(double a, double b) { return a / b; }

        // a is a null-terminated table name; b is a buffer of bLength characters that need not be
        // terminated. Only A to Z are folded, so "SIN" matches "sin". A table "sin" fails against
        // an input "sinh" of length 4 when a reaches its terminator, and a table "sinh" fails
        // against "sin" of length 3 at the final terminator check.
        bool NamesEqualIgnoringCase(const char16_t* a, const char16_t* b, int32_t bLength)
        {
            for (int32_t i = 0; i < bLength; i++)
            {
                char16_t x = a[i];
                char16_t y = b[i];
                if (x == 0)
                    return false;
                if (x >= u'A' && x <= u'Z')
                    x = static_cast<char16_t>(x - u'A' + u'a');
                if (y >= u'A' && y <= u'Z')
                    y = static_cast<char16_t>(y - u'A' + u'a');
                if (x != y)
                    return false;
            }
            return a[bLength] == 0;
        }
    }

    // Order matters: FindFunction returns the first match, so a lookup of "-" with Boundary finds
    // the prefix entry before the binary one. The third field is the precedence that the tree
    // builder doubles into binding strength; function entries leave it 0.
    constinit const Expression::FunctionEntry Expression::FunctionTable[FunctionCount] = {
        {u"abs", NamedFunction, 0, 1, &Abs},
        {u"sign", NamedFunction, 0, 1, &Sign},
        {u"ln", NamedFunction, 0, 1, &Ln},
        {u"lg", NamedFunction, 0, 1, &Lg},
        {u"log", NamedFunction, 0, 2, &Log},
        {u"sqrt", NamedFunction, 0, 1, &Sqrt},
        {u"exp", NamedFunction, 0, 1, &Exp},
        {u"pow", NamedFunction, 0, 2, &Pow},
        {u"gamma", NamedFunction, 0, 1, &Gamma},
        {u"trunc", NamedFunction, 0, 1, &Trunc},
        {u"round", NamedFunction, 0, 1, &Round},
        {u"sin", NamedFunction, 0, 1, &Sin},
        {u"cos", NamedFunction, 0, 1, &Cos},
        {u"tan", NamedFunction, 0, 1, &Tan},
        {u"asin", NamedFunction, 0, 1, &Asin},
        {u"acos", NamedFunction, 0, 1, &Acos},
        {u"atan", NamedFunction, 0, 1, &Atan},
        {u"sh", NamedFunction, 0, 1, &Sinh},
        {u"ch", NamedFunction, 0, 1, &Cosh},
        {u"th", NamedFunction, 0, 1, &Tanh},
        {u"ash", NamedFunction, 0, 1, &Asinh},
        {u"ach", NamedFunction, 0, 1, &Acosh},
        {u"ath", NamedFunction, 0, 1, &Atanh},
        {u"max", NamedFunction, 0, 2, &Max},
        {u"min", NamedFunction, 0, 2, &Min},
        {u"floor", NamedFunction, 0, 1, &Floor},
        {u"ceil", NamedFunction, 0, 1, &Ceil},
        {u"-", PrefixOperator, 0, 1, &Negate},
        {u"+", BinaryOperator, 1, 2, &Add},
        {u"-", BinaryOperator, 1, 2, &Subtract},
        {u"*", BinaryOperator, 2, 2, &Multiply},
        {u"/", BinaryOperator, 2, 2, &Divide},
        {u"^", BinaryOperator, 3, 2, &Pow},
    };

    uint64_t Expression::FunctionEntry::Address() const noexcept
    {
        // The pointer is read from the member that matches the arity, so "^" and "pow", which
        // share Pow, give the same value.
        return arity == 1 ? reinterpret_cast<uint64_t>(function.unary) : reinterpret_cast<uint64_t>(function.binary);
    }

    const Expression::FunctionEntry* Expression::FindFunction(const String& name, int32_t cls)
    {
        for (const FunctionEntry& entry : FunctionTable)
        {
            // A linear scan; because the compare is bounded by length, name needs no terminator.
            if ((cls == Boundary || entry.tokenClass == cls) && NamesEqualIgnoringCase(entry.name, name.Buffer(), name.Length()))
                return &entry;
        }
        return nullptr;
    }

    const Expression::FunctionEntry* Expression::FindFunction(const Token& token, int32_t cls)
    {
        return FindFunction(token.text, cls);
    }
}
