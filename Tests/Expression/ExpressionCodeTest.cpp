/*
 * Checks the machine code an Expression compiles to: the exact bytes for a lone number and a lone
 * variable, how equal constants and equal functions are shared in the block's constant and pool
 * tables, and the memory protection of the code block over the lifetime of the expressions that
 * own it. CodeOf copies the emitted bytes, Target resolves a relative displacement inside them,
 * and Protection reads /proc/self/maps, so the last test relies on Linux.
 */
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    std::vector<unsigned char> CodeOf(const Expression& e)
    {
        const ExecutableCode& block = e.Info()->Block();
        // Exactly CodeSize bytes starting at Bytes are copied into a vector, which gives a plain
        // value to compare whole or byte by byte.
        return std::vector<unsigned char>(block.Bytes(), block.Bytes() + block.CodeSize());
    }

    // The address a RIP-relative field at offset f of the code refers to.
    const unsigned char* Target(const Expression& e, size_t f)
    {
        int32_t d;
        // memcpy reads the 32-bit displacement in native byte order without an unaligned,
        // type-punned access. The target is measured from the end of the four-byte field, so for f
        // = 4 it is Bytes + 8 + d.
        std::memcpy(&d, e.Info()->Block().Bytes() + f, 4);
        return e.Info()->Block().Bytes() + f + 4 + d;
    }

    // The permissions of the mapping holding address p, such as "r-xp"; empty when unmapped.
    std::string Protection(const void* p)
    {
        const auto address = reinterpret_cast<uintptr_t>(p);
        std::string result;
        FILE* maps = std::fopen("/proc/self/maps", "re");
        // If the maps file cannot be opened, "unknown" is returned, which matches neither "r-xp"
        // nor the empty string, so a check fails visibly instead of passing by accident.
        if (!maps)
            return "unknown";
        char line[512];
        while (std::fgets(line, sizeof line, maps))
        {
            unsigned long long begin = 0, end = 0;
            char permissions[8] = {};
            // %7s leaves room for the terminator in the eight-byte buffer. Lines that do not yield
            // three fields are skipped, and a later matching range would overwrite an earlier
            // result.
            if (std::sscanf(line, "%llx-%llx %7s", &begin, &end, permissions) == 3 && address >= begin && address < end)
                result = permissions;
        }
        std::fclose(maps);
        return result;
    }

    TEST(ExpressionCodeTest, NumberAtTheRootLoadsOneConstant)
    {
        const Expression e = Expression::Parse(u"3"_s, nullptr);
        ASSERT_TRUE(e);
        const std::vector<unsigned char> expected = {0xF2, 0x0F, 0x10, 0x05};
        const std::vector<unsigned char> code = CodeOf(e);
        // Nine bytes in all: the four checked prefix bytes, a four-byte displacement at offset 4,
        // and the final byte at offset 8.
        ASSERT_EQ(code.size(), 9u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), code.begin()));
        EXPECT_EQ(code[8], 0xC3);
        ASSERT_EQ(e.Info()->Block().ConstantCount(), 1);
        EXPECT_EQ(e.Info()->Block().Constants()[0], 3.0);
        // The displacement at offset 4 must resolve to the first entry of the block's constant
        // table, the 3.0 checked above.
        EXPECT_EQ(Target(e, 4), reinterpret_cast<const unsigned char*>(e.Info()->Block().Constants()));
        EXPECT_EQ(e(), 3.0);
    }

    TEST(ExpressionCodeTest, VariableAtTheRootLoadsArgumentZero)
    {
        const Expression e = Expression::Parse(u"x"_s, nullptr);
        ASSERT_TRUE(e);
        // No constant is loaded, so the code is five bytes with no displacement, and both tables
        // stay empty.
        EXPECT_EQ(CodeOf(e), (std::vector<unsigned char>{0xF2, 0x0F, 0x10, 0x07, 0xC3}));
        EXPECT_EQ(e.Info()->Block().ConstantCount(), 0);
        EXPECT_EQ(e.Info()->Block().PoolCount(), 0);
    }

    TEST(ExpressionCodeTest, EqualConstantsAndFunctionsArePooled)
    {
        struct Case
        {
            const char16_t* text;
            int32_t constants, pool;
            double value;
        };
        // Constants are merged by value, so 1, 1.0, 10e-1 and .1e1 share one entry, while 0 and
        // the infinity from 1e999 need two. The pool counts distinct functions: sin twice plus cos
        // once gives 2, and ^ with pow gives 1. Negation and arithmetic need no pool entry, as in
        // -1*2/1-2 = -4.
        const Case cases[] = {
            {u"1+1", 1, 0, 2},
            {u"1+1.0+10e-1+.1e1", 1, 0, 4},
            {u"2+3", 2, 0, 5},
            {u"0*1e999+1e999", 2, 0, std::numeric_limits<double>::quiet_NaN()},
            {u"sin(x)+sin(y)+cos(x)", 0, 2, std::sin(1.0) + std::sin(2.0) + std::cos(1.0)},
            {u"2^x^2+pow(2, 1)", 2, 1, 6},
            {u"-x*y/x-y", 0, 0, -4},
        };
        for (const Case& c : cases)
        {
            const Expression e = Expression::Parse(String(c.text), nullptr);
            ASSERT_TRUE(e) << String(c.text);
            EXPECT_EQ(e.Info()->Block().ConstantCount(), c.constants) << String(c.text);
            EXPECT_EQ(e.Info()->Block().PoolCount(), c.pool) << String(c.text);
            // Three values are passed even to formulas with fewer variables. Extra values go
            // unused: x = 1 and y = 2 feed the cases, and z = 0 is passed but never used.
            const double v = e(1.0, 2.0, 0.0);
            if (std::isnan(c.value))
                EXPECT_TRUE(std::isnan(v)) << String(c.text);
            else
                EXPECT_DOUBLE_EQ(v, c.value) << String(c.text);
        }
    }

    TEST(ExpressionCodeTest, BlockIsExecutableButNotWritableAndFreedWithItsOwner)
    {
        Expression e = Expression::Parse(u"max(x, y)^2 + sin(x)"_s, nullptr);
        ASSERT_TRUE(e);
        const void* block = e.Info()->Block().Entry();
        // Once compiled, the block is mapped for reading and execution only.
        EXPECT_EQ(Protection(block), "r-xp");
        Expression copy = e;
        e = Expression();
        // The copy still shares the block, so resetting the original leaves the block mapped.
        // Dropping the last owner unmaps it, and Protection then finds no range and returns an
        // empty string.
        EXPECT_EQ(Protection(block), "r-xp");
        copy = Expression();
        EXPECT_EQ(Protection(block), "");
    }
}
