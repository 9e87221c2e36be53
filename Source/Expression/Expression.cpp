/*
 * Turns formula text into an Expression by running, in order, the tokenizer, the per-token
 * classifier, the grammar check, the tree builder and the code generator. Any stage that fails
 * goes through Failed, which fills the caller's error when one is given and returns an empty
 * expression. The variable names are sorted before compiling, and that sorted order is the order
 * of the compiled function's arguments. EvaluatePadded handles calls that pass fewer values than
 * there are variables.
 */
#include "Expression/Expression.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Expression/CodeBuffer.h"
#include "Expression/ExpressionNode.h"

namespace Olvren
{
    namespace
    {
        Expression Failed(const String& source, ExpressionError* error, const String& message, int32_t position)
        {
            // error may be null; the failure then only shows as an empty result.
            if (error)
            {
                error->source = source;
                error->message = message;
                error->position = position;
            }
            return Expression();
        }
    }

    Expression Expression::Parse(const String& source, ExpressionError* error)
    {
        if (source.Length() > MaxSourceLength)
            return Failed(source, error, u"表达式语法错误！"_s, MaxSourceLength);

        Collections::List<Token> tokens = Tokenize(source);
        for (int32_t i = 0; i < tokens.Count(); i++)
        {
            // Token i is classified against the class already given to token i - 1, so the tokens
            // must be classified front to back.
            const int32_t* previous = i > 0 ? &tokens[i - 1].tokenClass : nullptr;
            if (!ClassifyToken(tokens[i], previous, i == tokens.Count() - 1))
                return Failed(source, error, u"无法确定记号"_s + tokens[i].text + u"的类型！", tokens[i].position);
        }

        ExpressionError grammar;
        ExpressionNode root;
        Collections::List<String> names;
        // Short-circuit: the tree is built only from tokens that passed the grammar check, and
        // both stages report into grammar.
        if (!CheckSyntax(tokens, &grammar) || !ExpressionNode::BuildTree(tokens, root, names, &grammar))
            return Failed(source, error, grammar.message, grammar.position);

        // The first-appearance order is often already sorted, which a first-element quicksort
        // would take in quadratic time.
        Collections::Array<String> sorted = names.MoveTo();
        std::sort(sorted.begin(), sorted.end());

        ExecutableCode code = CodeBuffer::Compile(root, sorted);
        return Expression(Ptr<ExpressionInfo, 1>(new ExpressionInfo(source, std::move(sorted), std::move(code))));
    }

    Collections::Array<String> Expression::Paramters() const
    {
        return info ? info->Names() : Collections::Array<String>();
    }

    double Expression::EvaluatePadded(const double* values, int32_t count) const
    {
        // More variables than values: the missing ones read as NaN rather than as whatever
        // lies behind the caller's values.
        std::vector<double> padded(static_cast<size_t>(info->Names().Count()), std::numeric_limits<double>::quiet_NaN());
        // A negative count copies nothing. Evaluate calls this only when count is below the number
        // of names, so the copy fits: with 3 names and count 1, the argument array is {values[0],
        // NaN, NaN}.
        std::copy(values, values + std::max(count, 0), padded.begin());
        return info->Function()(padded.data());
    }
}
