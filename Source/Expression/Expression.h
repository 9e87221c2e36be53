#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Expression/ExecutableCode.h"

namespace Olvren
{
    // What a failed parse reports: the text, the reason and the index of the offending token.
    struct ExpressionError
    {
        String source;
        String message;
        int32_t position = 0;
    };

    // A formula compiled to native code. Copies share the compiled code; an expression whose parse
    // failed is empty.
    //
    //     ExpressionError error;
    //     Expression e = Expression::Parse(u"max(x, y)^2"_s, &error);
    //     if (e)
    //         double v = e(1.0, 2.0, 0.0);   // arguments in the order of Paramters(): x, y
    //
    // The tokenizer, the function table and the grammar are members of the class, so each of
    // them is named Expression::Token, Expression::FunctionTable and so on.
    class Expression
    {
    public:
        // Token classes are single bits, so a set of classes is a mask.
        enum TokenClass : int32_t
        {
            Boundary = 1,
            Number = 2,
            Variable = 4,
            OpenBracket = 8,
            CloseBracket = 16,
            Comma = 32,
            PrefixOperator = 64,
            PostfixOperator = 128,
            BinaryOperator = 256,
            NamedFunction = 512,
        };

        struct Token
        {
            String text;
            int32_t tokenClass = Boundary;
            int32_t position = 0;
        };

        // One function or operator. Binary entries take their arguments in the order written.
        struct FunctionEntry
        {
            union Pointer
            {
                double (*unary)(double);
                double (*binary)(double, double);

                constexpr Pointer(double (*f)(double)) : unary(f) {}
                constexpr Pointer(double (*f)(double, double)) : binary(f) {}
            };

            const char16_t* name;
            int32_t tokenClass;
            int32_t precedence;
            int32_t arity;
            Pointer function;

            // The entry's function as a code address, whatever its arity.
            uint64_t Address() const noexcept;
            double Call(double a, double b = 0.0) const noexcept { return arity == 1 ? function.unary(a) : function.binary(a, b); }
        };

        static constexpr int32_t FunctionCount = 33;
        static const FunctionEntry FunctionTable[FunctionCount];

        // Limits that keep any text, however long or deep, within the parser's and the compiled
        // code's stack and the code block's reach. Exceeding one is a grammar error.
        static constexpr int32_t MaxSourceLength = 1 << 20;
        static constexpr int32_t MaxNesting = 256;
        static constexpr int32_t MaxTreeHeight = 1024;

        class ExpressionInfo;
        struct ExpressionNode;
        class CodeBuffer;

        // The compiled function: one double per variable, in the order of the sorted names.
        using Code = double (*)(const double* arguments);

        Expression() noexcept = default;

        // Compiles source; on failure returns an empty expression and fills error when given.
        static Expression Parse(const String& source, ExpressionError* error);

        // The first entry named like the token (ASCII case ignored) of class cls, or of any class
        // when cls is Boundary; null when there is none.
        static const FunctionEntry* FindFunction(const Token& token, int32_t cls);
        static const FunctionEntry* FindFunction(const String& name, int32_t cls);

        // Cuts source into unclassified tokens.
        static Collections::List<Token> Tokenize(const String& source);

        // Gives an unclassified token its class from its text and its predecessor's class (null
        // for the first token); true when the token has a class afterwards.
        static bool ClassifyToken(Token& token, const int32_t* previousClass, bool isLast);

        // Checks the classified tokens against the grammar; fills error (when given) on failure.
        static bool CheckSyntax(const Collections::List<Token>& tokens, ExpressionError* error);

        // The classes allowed directly before and after a token of class cls.
        static int32_t PredecessorMask(int32_t cls);
        static int32_t SuccessorMask(int32_t cls);

        explicit operator bool() const noexcept { return static_cast<bool>(info); }

        // The variable names in ascending ordinal order; argument i is the value of name i.
        Collections::Array<String> Paramters() const;

        const ExpressionInfo* Info() const noexcept { return info.Get(); }

        // Each argument is converted to double and passed in order. Callers pass one value per
        // variable in the order of Paramters(); a variable without a value reads as NaN, and an
        // empty expression evaluates to NaN.
        double operator()() const { return Evaluate(nullptr, 0); }
        double operator()(float& a) const
        {
            const double v[1] = {a};
            return Evaluate(v, 1);
        }
        double operator()(float& a, float& b) const
        {
            const double v[2] = {a, b};
            return Evaluate(v, 2);
        }
        double operator()(const float& a, const float& b) const
        {
            const double v[2] = {a, b};
            return Evaluate(v, 2);
        }
        double operator()(const float& a, const float& b, const float& c) const
        {
            const double v[3] = {a, b, c};
            return Evaluate(v, 3);
        }
        double operator()(double a, double b, double c) const
        {
            const double v[3] = {a, b, c};
            return Evaluate(v, 3);
        }

        // The general form: count values for the sorted variables.
        inline double Evaluate(const double* values, int32_t count) const;

    private:
        explicit Expression(Ptr<ExpressionInfo, 1> info) noexcept : info(std::move(info)) {}

        double EvaluatePadded(const double* values, int32_t count) const;

        Ptr<ExpressionInfo, 1> info;
    };

    // What a compiled expression owns. The code block is released first, then the names and the
    // source.
    class Expression::ExpressionInfo
    {
    public:
        ExpressionInfo(const String& source, Collections::Array<String>&& names, ExecutableCode&& code) noexcept
            : source(source), names(std::move(names)), code(std::move(code))
        {
        }

        const String& Source() const noexcept { return source; }
        const Collections::Array<String>& Names() const noexcept { return names; }
        const ExecutableCode& Block() const noexcept { return code; }
        Code Function() const noexcept { return reinterpret_cast<Code>(code.Entry()); }

    private:
        String source;
        Collections::Array<String> names;
        ExecutableCode code;
    };

    double Expression::Evaluate(const double* values, int32_t count) const
    {
        const ExpressionInfo* p = info.Get();
        if (!p)
            return std::numeric_limits<double>::quiet_NaN();
        if (count < p->Names().Count())
            return EvaluatePadded(values, count);
        return p->Function()(values);
    }
}
