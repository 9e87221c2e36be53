/*
 * Compiles an expression tree into x86-64 machine code that reads variables as doubles from the
 * pointer passed in rdi and returns its result in xmm0. CompileRoot loads leaf roots directly.
 * Otherwise it builds a frame in which CompileSlot pushes each operand as an 8-byte stack slot,
 * and CompileOperation combines the top slots, either in place or by calling a table function.
 * Constants and call targets are first emitted as slot or table indexes, with their field
 * positions kept in constantFixups and callFixups. Finish then lays out code, constants and an
 * address pool in one block and turns each field into a RIP-relative displacement.
 */
#include "Expression/CodeBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Olvren
{
    namespace
    {
        // lower_bound needs names in ascending order and returns the position of the first name
        // not less than name. For example, names {a, b, x} give "x" index 2, which becomes offset
        // 16.
        int32_t VariableIndex(const Collections::Array<String>& names, const String& name)
        {
            const String* found = std::lower_bound(names.begin(), names.end(), name);
            return static_cast<int32_t>(found - names.begin());
        }

        // The SSE opcode of the operators computed in place rather than called.
        unsigned char InlineOpcode(const Expression::FunctionEntry& entry)
        {
            // A zero result means the entry is compiled as a call. Only the first character of the
            // name is checked.
            if (entry.tokenClass != Expression::BinaryOperator)
                return 0;
            switch (entry.name[0])
            {
            case u'+':
                return 0x58;
            case u'-':
                return 0x5C;
            case u'*':
                return 0x59;
            case u'/':
                return 0x5E;
            default:
                return 0;
            }
        }

        // memcpy reads and writes the field at any alignment.
        int32_t ReadInt32(const unsigned char* p)
        {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }

        void WriteInt32(unsigned char* p, int64_t v)
        {
            // Only the low 32 bits are kept.
            const int32_t narrow = static_cast<int32_t>(v);
            std::memcpy(p, &narrow, 4);
        }
    }

    ExecutableCode Expression::CodeBuffer::Compile(const ExpressionNode& root, const Collections::Array<String>& names)
    {
        CodeBuffer buffer;
        buffer.CompileRoot(root, names);
        return buffer.Finish();
    }

    void Expression::CodeBuffer::Emit(std::initializer_list<unsigned char> bytes)
    {
        for (unsigned char b : bytes)
            code.Insert(code.Count(), b);
    }

    // The value is written little-endian, so 0x12345678 becomes 78 56 34 12.
    void Expression::CodeBuffer::EmitInt32(int32_t value)
    {
        const auto u = static_cast<uint32_t>(value);
        Emit({static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
              static_cast<unsigned char>(u >> 24)});
    }

    void Expression::CodeBuffer::EmitConstant(double value)
    {
        int32_t slot;
        // Equal constants share one slot, so the pool holds each value once.
        const auto found = constantSlots.find(value);
        if (found != constantSlots.end())
        {
            slot = found->second;
        }
        else
        {
            slot = constants.Count();
            constants.Insert(slot, value);
            constantSlots.emplace(value, slot);
        }
        // This records the offset of the 4-byte field about to be written; Finish rewrites the
        // slot index stored there.
        constantFixups.Insert(constantFixups.Count(), code.Count());
        EmitInt32(slot);
    }

    void Expression::CodeBuffer::EmitCall(int32_t tableIndex)
    {
        Emit({0xFF, 0x15}); // call [rip+d32]
        // The field holds the FunctionTable index until Finish replaces it.
        callFixups.Insert(callFixups.Count(), code.Count());
        EmitInt32(tableIndex);
    }

    void Expression::CodeBuffer::CompileRoot(const ExpressionNode& node, const Collections::Array<String>& names)
    {
        // A lone number or variable is loaded straight into xmm0 with no frame.
        switch (node.tokenClass)
        {
        case Number:
            Emit({0xF2, 0x0F, 0x10, 0x05}); // movsd xmm0, [rip+d32]
            EmitConstant(Olvren::Parse<double>(node.text, NumberStyle::Float));
            Emit({0xC3});
            return;
        case Variable:
        {
            const int32_t offset = 8 * VariableIndex(names, node.text);
            // Offset 0 uses the shorter form without a displacement.
            if (offset == 0)
            {
                Emit({0xF2, 0x0F, 0x10, 0x07}); // movsd xmm0, [rdi]
            }
            else
            {
                Emit({0xF2, 0x0F, 0x10, 0x87}); // movsd xmm0, [rdi+d32]
                EmitInt32(offset);
            }
            Emit({0xC3});
            return;
        }
        default:
            break;
        }
        // push rbp; mov rbp, rsp; push rbx; mov rbx, rdi: rbx keeps the argument pointer across calls.
        Emit({0x55, 0x48, 0x89, 0xE5, 0x53, 0x48, 0x89, 0xFB});
        // Operand i is pushed with 1 + i slots already below rbp: the saved rbx plus the earlier
        // operands.
        const int32_t arity = node.children.Count();
        for (int32_t i = 0; i < arity; i++)
            CompileSlot(node.children[i], names, 1 + i);
        CompileOperation(node, true, 1 + arity);
        // rbx is reloaded from its frame slot because rsp no longer points at it.
        Emit({0x48, 0x8B, 0x5D, 0xF8, 0xC9, 0xC3}); // mov rbx, [rbp-8]; leave; ret
    }

    void Expression::CodeBuffer::CompileSlot(const ExpressionNode& node, const Collections::Array<String>& names, int32_t depth)
    {
        switch (node.tokenClass)
        {
        case Number:
            Emit({0xFF, 0x35}); // push qword [rip+d32]
            EmitConstant(Olvren::Parse<double>(node.text, NumberStyle::Float));
            return;
        case Variable:
        {
            const int32_t offset = 8 * VariableIndex(names, node.text);
            // The 8-bit displacement is signed, so offsets up to 127 fit. Index 15 gives 120 and
            // fits, while index 16 gives 128 and needs the 32-bit form.
            if (offset <= 127)
            {
                Emit({0xFF, 0x73, static_cast<unsigned char>(offset)}); // push qword [rbx+d8]
            }
            else
            {
                Emit({0xFF, 0xB3}); // push qword [rbx+d32]
                EmitInt32(offset);
            }
            return;
        }
        default:
            break;
        }
        const int32_t arity = node.children.Count();
        // depth counts the slots below rbp before this node's result, so child i starts at depth +
        // i and the operation sees depth + arity.
        for (int32_t i = 0; i < arity; i++)
            CompileSlot(node.children[i], names, depth + i);
        CompileOperation(node, false, depth + arity);
    }

    void Expression::CodeBuffer::CompileOperation(const ExpressionNode& node, bool root, int32_t depth)
    {
        const FunctionEntry& entry = *FindFunction(node.text, node.tokenClass);
        // The first operand sits at [rsp+8] and the second at [rsp]. At the root the result stays
        // in xmm0; otherwise the second slot is popped and the result replaces the first.
        if (const unsigned char opcode = InlineOpcode(entry))
        {
            Emit({0xF2, 0x0F, 0x10, 0x44, 0x24, 0x08}); // movsd xmm0, [rsp+8]
            Emit({0xF2, 0x0F, opcode, 0x04, 0x24});     // op xmm0, [rsp]
            if (!root)
                Emit({0x48, 0x83, 0xC4, 0x08, 0xF2, 0x0F, 0x11, 0x04, 0x24}); // add rsp, 8; movsd [rsp], xmm0
            return;
        }
        // Every prefix-operator entry is compiled as this sign-bit flip of its single operand
        // instead of a call.
        if (entry.tokenClass == PrefixOperator)
        {
            // mov rax, [rsp]; btc rax, 63: the sign bit flipped, as the table's negation does.
            Emit({0x48, 0x8B, 0x04, 0x24, 0x48, 0x0F, 0xBA, 0xF8, 0x3F});
            if (root)
                Emit({0x66, 0x48, 0x0F, 0x6E, 0xC0}); // movq xmm0, rax
            else
                Emit({0x48, 0x89, 0x04, 0x24}); // mov [rsp], rax
            return;
        }
        // Arguments are loaded in order, the first into xmm0 and the second into xmm1.
        if (entry.arity == 2)
            Emit({0xF2, 0x0F, 0x10, 0x44, 0x24, 0x08, 0xF2, 0x0F, 0x10, 0x0C, 0x24}); // movsd xmm0, [rsp+8]; movsd xmm1, [rsp]
        else
            Emit({0xF2, 0x0F, 0x10, 0x04, 0x24}); // movsd xmm0, [rsp]
        const int32_t tableIndex = static_cast<int32_t>(&entry - FunctionTable);
        if (root)
        {
            // The operand slots are dropped here because the result is returned in xmm0, while
            // rbx's saved slot at rbp-8 is kept for the epilogue.
            Emit({0x48, 0x8D, 0x65, 0xF0}); // lea rsp, [rbp-16]: aligned for the call
            EmitCall(tableIndex);
            return;
        }
        // Example: depth 3 (rbx and two operands) becomes 2 after this pop, which is even, so the
        // call needs no padding.
        if (entry.arity == 2)
        {
            Emit({0x48, 0x83, 0xC4, 0x08}); // add rsp, 8: the first operand's slot takes the result
            depth--;
        }
        // rbp is 16-byte aligned, so rsp is aligned exactly when an even number of slots lie below it.
        if (depth % 2 != 0)
        {
            Emit({0x48, 0x83, 0xEC, 0x08});
            EmitCall(tableIndex);
            Emit({0x48, 0x83, 0xC4, 0x08});
        }
        else
        {
            EmitCall(tableIndex);
        }
        // The result overwrites the remaining operand slot: the only one for a unary call, or the
        // first one for a binary call.
        Emit({0xF2, 0x0F, 0x11, 0x04, 0x24}); // movsd [rsp], xmm0
    }

    ExecutableCode Expression::CodeBuffer::Finish() const
    {
        const int32_t codeSize = code.Count();
        // Constants start at the next multiple of 8 after the code; for example, code size 45
        // gives 48.
        const int32_t constantsOffset = (codeSize + 7) / 8 * 8;
        const int32_t constantCount = constants.Count();

        // poolSlot maps a table index to its pool slot, where -1 means no slot yet. The index is
        // read back from each call field.
        int32_t poolSlot[FunctionCount];
        std::fill(std::begin(poolSlot), std::end(poolSlot), -1);
        std::vector<uint64_t> pool;
        for (int32_t i = 0; i < callFixups.Count(); i++)
        {
            const int32_t k = ReadInt32(code.Data() + callFixups[i]);
            if (poolSlot[k] >= 0)
                continue;
            // Entries that share a function ("^" and "pow") share its pool slot too.
            const uint64_t address = FunctionTable[k].Address();
            const auto found = std::find(pool.begin(), pool.end(), address);
            poolSlot[k] = static_cast<int32_t>(found - pool.begin());
            if (found == pool.end())
                pool.push_back(address);
        }
        // The block is laid out as code, int3 padding, constants, then function addresses.
        const size_t poolOffset = static_cast<size_t>(constantsOffset) + 8 * static_cast<size_t>(constantCount);
        const size_t size = poolOffset + 8 * pool.size();

        // Padding between code and data holds int3.
        std::vector<unsigned char> block(size, 0xCC);
        if (codeSize > 0)
            std::memcpy(block.data(), code.Data(), static_cast<size_t>(codeSize));
        if (constantCount > 0)
            std::memcpy(block.data() + constantsOffset, constants.Data(), 8 * static_cast<size_t>(constantCount));
        if (!pool.empty())
            std::memcpy(block.data() + poolOffset, pool.data(), 8 * pool.size());

        // Displacements count from the end of the 4-byte field, the end of each instruction here.
        for (int32_t i = 0; i < constantFixups.Count(); i++)
        {
            const int32_t f = constantFixups[i];
            const int32_t k = ReadInt32(block.data() + f);
            // Example: constantsOffset 48, slot 1 and a field at 20 give 48 + 8 - 24 = 32, and 24
            // + 32 = 56 is that constant's address.
            WriteInt32(block.data() + f, static_cast<int64_t>(constantsOffset) + 8 * static_cast<int64_t>(k) - (f + 4));
        }
        for (int32_t i = 0; i < callFixups.Count(); i++)
        {
            const int32_t f = callFixups[i];
            const int32_t k = ReadInt32(block.data() + f);
            // Pool addresses are reached the same way, so each call goes through its 8-byte pool
            // entry.
            WriteInt32(block.data() + f, static_cast<int64_t>(poolOffset) + 8 * static_cast<int64_t>(poolSlot[k]) - (f + 4));
        }
        return ExecutableCode(block.data(), size, static_cast<size_t>(codeSize), constantCount, static_cast<int32_t>(pool.size()));
    }
}
