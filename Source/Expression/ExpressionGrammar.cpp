/*
 * Checks classified tokens against the grammar. Two static dictionaries map each token class to a
 * mask of the classes allowed directly before it and directly after it. CheckSyntax tests every
 * token against its neighbours, with Boundary standing for either end of the text. It also keeps a
 * stack of open brackets to match brackets and to count each function's commas. Each failure goes
 * through Fail, which records the message and the position of the offending token.
 */
#include <vector>

#include "Core/Collections/Dictionary.h"
#include "Expression/Expression.h"

namespace Olvren
{
    namespace
    {
        using Collections::Dictionary;

        const Dictionary<int32_t, int32_t>& PredecessorTable()
        {
            // Each value is a bit mask of TokenClass values. Boundary has no key, so a token left
            // unclassified gets mask 0 and fails every neighbour test.
            static const Dictionary<int32_t, int32_t> table{
                {Expression::Number, 361},          {Expression::Variable, 361},       {Expression::OpenBracket, 873},
                {Expression::CloseBracket, 150},    {Expression::Comma, 22},           {Expression::PrefixOperator, 41},
                {Expression::PostfixOperator, 150}, {Expression::BinaryOperator, 150}, {Expression::NamedFunction, 361},
            };
            return table;
        }

        const Dictionary<int32_t, int32_t>& SuccessorTable()
        {
            static const Dictionary<int32_t, int32_t> table{
                {Expression::Number, 433},          {Expression::Variable, 433},       {Expression::OpenBracket, 590},
                {Expression::CloseBracket, 433},    {Expression::Comma, 590},          {Expression::PrefixOperator, 526},
                {Expression::PostfixOperator, 432}, {Expression::BinaryOperator, 590}, {Expression::NamedFunction, 8},
            };
            return table;
        }

        // The tables are built before the first parse, whichever thread or initialiser asks first.
        [[maybe_unused]] const bool TablesBuilt = (PredecessorTable(), SuccessorTable(), true);

        // Only the message and the position are set; the caller supplies the source.
        bool Fail(ExpressionError* error, int32_t position)
        {
            if (error)
            {
                error->message = u"表达式语法错误！"_s;
                error->position = position;
            }
            return false;
        }

        // An open bracket and, when it opens a function's arguments, that function.
        struct Bracket
        {
            // Null for a plain grouping bracket.
            const Expression::FunctionEntry* function;
            // The number of commas seen so far inside this bracket.
            int32_t commas;
        };
    }

    int32_t Expression::PredecessorMask(int32_t cls)
    {
        // The mask starts at 0 and stays 0 when the table has no entry for the class, so such a
        // class admits no neighbour.
        int32_t mask = 0;
        PredecessorTable().TryGetValue(cls, mask);
        return mask;
    }

    int32_t Expression::SuccessorMask(int32_t cls)
    {
        int32_t mask = 0;
        SuccessorTable().TryGetValue(cls, mask);
        return mask;
    }

    // Besides the neighbour tables, brackets must close in order, commas separate the arguments
    // of a function and nothing else, and every function gets exactly its number of arguments.
    bool Expression::CheckSyntax(const Collections::List<Token>& tokens, ExpressionError* error)
    {
        const int32_t n = tokens.Count();
        // An empty token list is a syntax error at position 0.
        if (n == 0)
            return Fail(error, 0);
        std::vector<Bracket> open;
        for (int32_t i = 0; i < n; i++)
        {
            const Token& token = tokens[i];
            // At the two ends the neighbour is Boundary, so the masks also decide which classes
            // may start or end a formula.
            const int32_t previous = i > 0 ? tokens[i - 1].tokenClass : Boundary;
            const int32_t next = i + 1 < n ? tokens[i + 1].tokenClass : Boundary;
            if ((PredecessorMask(token.tokenClass) & previous) == 0 || (SuccessorMask(token.tokenClass) & next) == 0)
                return Fail(error, token.position);
            switch (token.tokenClass)
            {
            case OpenBracket:
                // Caps the bracket depth at MaxNesting; one more open bracket fails on that
                // bracket.
                if (static_cast<int32_t>(open.size()) >= MaxNesting)
                    return Fail(error, token.position);
                // previous equals NamedFunction only when i > 0, so tokens[i - 1] exists here.
                open.push_back({previous == NamedFunction ? FindFunction(tokens[i - 1], NamedFunction) : nullptr, 0});
                break;
            case CloseBracket:
                // A function's bracket closes only after arity - 1 commas; max, with arity 2,
                // needs exactly one comma. A plain bracket closes with no count check.
                if (open.empty() || (open.back().function && open.back().commas + 1 != open.back().function->arity))
                    return Fail(error, token.position);
                open.pop_back();
                break;
            case Comma:
                // The comma is rejected at the point of excess. For arity 2, the first comma
                // passes (0 + 1 < 2) and a second one fails (1 + 1 >= 2), so the error names the
                // extra comma. A comma in a plain bracket, or in a unary function, always fails.
                if (open.empty() || !open.back().function || open.back().commas + 1 >= open.back().function->arity)
                    return Fail(error, token.position);
                open.back().commas++;
                break;
            default:
                break;
            }
        }
        // A bracket still open at the end is reported at the last token.
        if (!open.empty())
            return Fail(error, tokens[n - 1].position);
        return true;
    }
}
