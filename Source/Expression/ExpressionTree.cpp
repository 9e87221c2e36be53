/*
 * Turns a token list into an expression tree with an operator-precedence parser. TreeBuilder walks
 * the tokens with one shared index. Level parses one bracket or argument level with its own
 * operand and operator stacks, recursing through brackets and Function calls, while Reduce folds
 * the top operator into a node. Each Operand carries its subtree height so the builder can refuse
 * trees taller than MaxTreeHeight, and nesting deeper than MaxNesting also fails. Every failure
 * goes through Fail, which records the offending position and makes Build return false; distinct
 * variable names are appended to names in order of first appearance.
 */
#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Expression/ExpressionNode.h"

namespace Olvren
{
    namespace
    {
        using Node = Expression::ExpressionNode;
        using Token = Expression::Token;

        // A parsed subtree and its height, counting a leaf as 1.
        struct Operand
        {
            Node node;
            int32_t height;
        };

        // Binding strength on the operator stack. A prefix minus binds more weakly than "^" and
        // more strongly than the other operators: "-x^2" is -(x^2) and "-x+1" is (-x)+1.
        int32_t Strength(const Token& token)
        {
            if (token.tokenClass == Expression::PrefixOperator)
                return 5;
            const Expression::FunctionEntry* entry = Expression::FindFunction(token, Expression::BinaryOperator);
            // Binary strength is twice the table precedence, so + and - give 2, * and / give 4,
            // and ^ gives 6; a token not found gives 0.
            return entry ? 2 * entry->precedence : 0;
        }

        class TreeBuilder
        {
        public:
            TreeBuilder(const Collections::List<Token>& tokens, Collections::List<String>& names, ExpressionError* error)
                : tokens(tokens), names(names), error(error)
            {
            }

            // Parses the whole list as one level; root is written only on success.
            bool Build(Node& root)
            {
                Operand result;
                if (!Level(result, 0))
                    return false;
                // A level stops at a comma or a closing bracket; at the top nothing may follow.
                if (index < tokens.Count())
                    return Fail(tokens[index].position);
                root = std::move(result.node);
                return true;
            }

        private:
            // Fills error, when one is given, with one fixed syntax message and the token
            // position, and returns false so callers can write return Fail(...).
            bool Fail(int32_t position)
            {
                if (error)
                {
                    error->message = u"表达式语法错误！"_s;
                    error->position = position;
                }
                return false;
            }

            // Position of the current token, or of the last token once the index has run past the
            // end (as for a missing operand at the end); 0 for an empty list.
            int32_t PositionHere() const
            {
                const int32_t n = tokens.Count();
                return n == 0 ? 0 : tokens[std::min(index, n - 1)].position;
            }

            bool At(int32_t cls) const { return index < tokens.Count() && tokens[index].tokenClass == cls; }

            static Node Leaf(const Token& token)
            {
                Node node;
                node.text = token.text;
                node.tokenClass = token.tokenClass;
                return node;
            }

            // Pops the top operator and as many operands as its arity, one for a prefix and two
            // otherwise, filling children from the back so that children[0] is the left operand:
            // for stacks [a, b] and "-" the node is a - b. The new height is the greatest child
            // height plus 1.
            bool Reduce(std::vector<Operand>& operands, std::vector<const Token*>& operators)
            {
                const Token& op = *operators.back();
                operators.pop_back();
                const int32_t arity = op.tokenClass == Expression::PrefixOperator ? 1 : 2;
                if (static_cast<int32_t>(operands.size()) < arity)
                    return Fail(op.position);
                Node node;
                node.text = op.text;
                node.tokenClass = op.tokenClass;
                node.children = Collections::Array<Node>(arity);
                int32_t height = 0;
                for (int32_t i = arity - 1; i >= 0; i--)
                {
                    height = std::max(height, operands.back().height);
                    node.children[i] = std::move(operands.back().node);
                    operands.pop_back();
                }
                if (height + 1 > Expression::MaxTreeHeight)
                    return Fail(op.position);
                operands.push_back({std::move(node), height + 1});
                return true;
            }

            // One nesting level: stops, without moving past it, at a comma, a closing bracket or
            // the end of the tokens.
            bool Level(Operand& result, int32_t nesting)
            {
                if (nesting > Expression::MaxNesting)
                    return Fail(PositionHere());
                std::vector<Operand> operands;
                std::vector<const Token*> operators;
                const int32_t n = tokens.Count();
                bool expectOperand = true;
                while (index < n)
                {
                    const Token& token = tokens[index];
                    const int32_t cls = token.tokenClass;
                    if (cls == Expression::CloseBracket || cls == Expression::Comma)
                        break;
                    // Operands and binary operators alternate; the grammar check ensures it, and
                    // the tree relies on it.
                    const bool isPrefix = cls == Expression::PrefixOperator;
                    const bool isOperand = cls != Expression::BinaryOperator && !isPrefix;
                    // A prefix operator is accepted only as the first token of a level, so "-x"
                    // and "(-x)" parse but "2*-x" and "--x" fail; every other token must match
                    // expectOperand.
                    if (isPrefix ? !operands.empty() || !operators.empty() : isOperand != expectOperand)
                        return Fail(token.position);
                    switch (cls)
                    {
                    case Expression::Number:
                        operands.push_back({Leaf(token), 1});
                        break;
                    case Expression::Variable:
                        // seen holds views into the token texts, which stay alive through the
                        // tokens reference. Only the first occurrence of a name is added,
                        // comparing the exact text.
                        if (seen.insert(token.text.View()).second)
                            names.Add(token.text);
                        operands.push_back({Leaf(token), 1});
                        break;
                    case Expression::OpenBracket:
                    {
                        // Steps past the bracket. The inner level stops on its closing bracket,
                        // and the index step at the end of this loop then moves past it; a comma
                        // there, as in (1,2), fails.
                        index++;
                        Operand inner;
                        if (!Level(inner, nesting + 1))
                            return false;
                        if (!At(Expression::CloseBracket))
                            return Fail(PositionHere());
                        operands.push_back(std::move(inner));
                        break;
                    }
                    case Expression::NamedFunction:
                    {
                        Operand call;
                        if (!Function(token, call, nesting))
                            return false;
                        operands.push_back(std::move(call));
                        break;
                    }
                    case Expression::BinaryOperator:
                    case Expression::PrefixOperator:
                    {
                        // A binary token missing from the table would have strength 0; it fails
                        // here instead.
                        if (cls == Expression::BinaryOperator && !Expression::FindFunction(token, Expression::BinaryOperator))
                            return Fail(token.position);
                        const int32_t strength = Strength(token);
                        // Equal strengths reduce too, so operators of one strength group from the
                        // left: 8-3-2 is (8-3)-2 and 2^3^2 is (2^3)^2. A prefix operator is pushed
                        // without reducing, as it always comes first.
                        while (cls == Expression::BinaryOperator && !operators.empty() && Strength(*operators.back()) >= strength)
                        {
                            if (!Reduce(operands, operators))
                                return false;
                        }
                        // Stores a pointer into tokens, which must not change while the builder
                        // runs.
                        operators.push_back(&token);
                        break;
                    }
                    default:
                        return Fail(token.position);
                    }
                    // After an operand an operator is expected; after a prefix or binary operator
                    // an operand is.
                    expectOperand = isPrefix || !isOperand;
                    index++;
                }
                // An empty level, as in "()", or a trailing operator, as in "1+", ends here still
                // expecting an operand.
                if (expectOperand)
                    return Fail(PositionHere());
                while (!operators.empty())
                {
                    if (!Reduce(operands, operators))
                        return false;
                }
                if (operands.size() != 1)
                    return Fail(PositionHere());
                result = std::move(operands.back());
                return true;
            }

            // A function and its bracketed arguments; leaves the index on the closing bracket.
            bool Function(const Token& token, Operand& call, int32_t nesting)
            {
                // Only NamedFunction entries match, so a symbol such as "-" is never taken as a
                // function here.
                const Expression::FunctionEntry* entry = Expression::FindFunction(token, Expression::NamedFunction);
                if (!entry)
                    return Fail(token.position);
                call.node.text = token.text;
                call.node.tokenClass = Expression::NamedFunction;
                call.node.children = Collections::Array<Node>(entry->arity);
                call.height = 0;
                index++;
                if (!At(Expression::OpenBracket))
                    return Fail(PositionHere());
                // Each pass first steps past the opening bracket or the previous comma. Every
                // argument but the last must stop on a comma, and the last on the closing bracket,
                // so max(1) and sqrt(1,2) fail.
                for (int32_t i = 0; i < entry->arity; i++)
                {
                    index++;
                    Operand argument;
                    if (!Level(argument, nesting + 1))
                        return false;
                    if (!At(i + 1 < entry->arity ? Expression::Comma : Expression::CloseBracket))
                        return Fail(PositionHere());
                    call.height = std::max(call.height, argument.height);
                    call.node.children[i] = std::move(argument.node);
                }
                // Height is one above the tallest argument, as for operators.
                call.height++;
                if (call.height > Expression::MaxTreeHeight)
                    return Fail(token.position);
                return true;
            }

            const Collections::List<Token>& tokens;
            Collections::List<String>& names;
            ExpressionError* error;
            // Distinct variable texts seen so far in this build.
            std::unordered_set<std::u16string_view> seen;
            // Shared read position for all levels; each level leaves it on the token that ended
            // it.
            int32_t index = 0;
        };
    }

    // Builds with a fresh TreeBuilder, so seen starts empty on each call while names is only
    // appended to.
    bool Expression::ExpressionNode::BuildTree(const Collections::List<Token>& tokens, ExpressionNode& root,
                                               Collections::List<String>& names, ExpressionError* error)
    {
        return TreeBuilder(tokens, names, error).Build(root);
    }
}
