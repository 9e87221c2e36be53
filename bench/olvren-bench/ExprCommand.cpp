/*
 * Times one formula given on the command line, evaluated n times over a grid of x and y values
 * with z fixed. Options are read first, then the formula is parsed, then each parameter name is
 * mapped to x, y or z. The loop then fills the argument array in the expression's parameter order
 * and adds up the results.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "Arguments.h"
#include "Commands.h"
#include "Core/Collections/Array.h"
#include "Expression/Expression.h"

namespace OlvrenBench
{
    using namespace Olvren;

    int RunExpr(Arguments& args)
    {
        std::string formula;
        bool haveFormula = false;
        // Ten million evaluations unless --n gives a count of at least 1.
        int64_t n = 10000000;
        while (!args.AtEnd())
        {
            const std::string word = args.Take();
            if (word == "--n")
                n = args.Integer(word, 1, std::numeric_limits<int64_t>::max());
            else if (!haveFormula)
            {
                // The first word that is not --n is the formula. Any later stray word is refused.
                formula = word;
                haveFormula = true;
            }
            else
                throw BadOption("unexpected word \"" + word + "\"");
        }
        if (!haveFormula)
            throw BadOption("expr needs a formula");

        ExpressionError error;
        const Expression e = Expression::Parse(String::FromUtf8(formula), &error);
        if (!e)
            throw Failure(u"分析表达式失败\r\n"_s + error.message + u"\r\n位置："_s + ToString(error.position));

        // Which of x, y, z feeds each argument; names are sorted, so "z*x" takes (x, z). Names differ in case
        // at most, so no more than six pass the check.
        const Collections::Array<String> names = e.Paramters();
        const int32_t count = names.Count();
        // slots[k] tells which entry of xyz feeds argument k: 0 for x, 1 for y, 2 for z.
        int slots[6] = {};
        for (int32_t k = 0; k < count; k++)
        {
            const String& name = names[k];
            if (name.Equals(u"x", true))
                slots[k] = 0;
            else if (name.Equals(u"y", true))
                slots[k] = 1;
            else if (name.Equals(u"z", true))
                slots[k] = 2;
            else
                throw Failure("the formula may use only the variables x, y and z, not \"" + name.ToUtf8() + "\"");
        }
        double values[6] = {};
        // z stays at 0.25 for every evaluation.
        double xyz[3] = {0, 0, 0.25};

        double sum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; i++)
        {
            // x runs from 0 to 0.999 within each block of a thousand, and y moves on by 0.001 per
            // block. For example, i = 1234 gives x 0.234 and y 0.001.
            xyz[0] = double(i % 1000) / 1000.0;
            xyz[1] = double((i / 1000) % 1000) / 1000.0;
            for (int32_t k = 0; k < count; k++)
                values[k] = xyz[slots[k]];
            // The printed sum depends on every evaluation.
            sum += e.Evaluate(values, count);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::printf("expr: %lld evals, %.3f s, %.3f Mevals/s, sum %.9g\n", static_cast<long long>(n), seconds,
                    double(n) / (seconds > 0 ? seconds : 1e-9) / 1e6, sum);
        return 0;
    }
}
