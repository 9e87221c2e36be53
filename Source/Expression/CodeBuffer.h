#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_map>

#include "Core/Collections/Array.h"
#include "Core/Collections/Store.h"
#include "Core/String.h"
#include "Expression/ExecutableCode.h"
#include "Expression/Expression.h"
#include "Expression/ExpressionNode.h"

namespace Olvren
{
    // The code generator's working state: x86-64 System V code, the constants it loads and the
    // places that still need their displacements. The compiled function receives a pointer to
    // the variables' values in rdi and returns its result in xmm0.
    //
    // Every value below the root lives in one 8-byte stack slot: a node pushes its children's
    // slots, combines them and leaves one slot with its own value. Constants and called functions
    // are reached RIP-relative (the block can lie anywhere), functions through an address pool
    // behind the constants.
    class Expression::CodeBuffer
    {
    public:
        // Generates the code of root, whose variables are looked up in the sorted names, and
        // copies it with its constants and address pool into a new executable block.
        static ExecutableCode Compile(const ExpressionNode& root, const Collections::Array<String>& names);

        Collections::Store<int32_t> constantFixups;
        Collections::Store<int32_t> callFixups;
        Collections::Store<double> constants;
        Collections::Store<unsigned char> code;

    private:
        void Emit(std::initializer_list<unsigned char> bytes);
        void EmitInt32(int32_t value);
        // A 4-byte placeholder for the displacement of a constant / of a pool entry.
        void EmitConstant(double value);
        void EmitCall(int32_t tableIndex);

        void CompileRoot(const ExpressionNode& node, const Collections::Array<String>& names);
        // Pushes the node's value as one slot; depth counts the 8-byte slots below the frame
        // pointer before the push, which decides the stack alignment at calls.
        void CompileSlot(const ExpressionNode& node, const Collections::Array<String>& names, int32_t depth);
        void CompileOperation(const ExpressionNode& node, bool root, int32_t depth);

        ExecutableCode Finish() const;

        // Pool slot of each constant value; values equal under == share a slot, so a NaN never does.
        std::unordered_map<double, int32_t> constantSlots;
    };
}
