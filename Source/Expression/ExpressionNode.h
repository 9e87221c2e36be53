#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/String.h"
#include "Expression/Expression.h"

namespace Olvren
{
    // A syntax-tree node; leaves (numbers and variables) have no children. An operator's or a
    // function's children are its operands in the order written.
    struct Expression::ExpressionNode
    {
        String text;
        int32_t tokenClass = Boundary;
        Collections::Array<ExpressionNode> children;
        double value = 0.0;

        // Builds the tree of classified, grammar-checked tokens by operator precedence and
        // appends each variable name to names at its first appearance. Fails with the grammar
        // error when the tokens do not form one expression or the tree would be too deep.
        static bool BuildTree(const Collections::List<Token>& tokens, ExpressionNode& root, Collections::List<String>& names,
                              ExpressionError* error);
    };
}
