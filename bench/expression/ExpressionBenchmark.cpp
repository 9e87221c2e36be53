// Evaluations per second of compiled formulas, next to the same formulas compiled by the C++
// compiler, and the cost of compiling one.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "Expression/Expression.h"

using namespace Olvren;

namespace
{
    // Pairs a formula's text for Expression with a lambda that computes the same arithmetic in
    // compiled C++.
    struct Formula
    {
        const char16_t* text;
        double (*native)(double x, double y);
    };

    // Each entry is picked by the benchmark argument, which runs from 0 to FormulaCount - 1.
    const Formula Formulas[] = {
        {u"x+y", [](double x, double y) { return x + y; }},
        {u"x*x+y*y-2*x*y+1", [](double x, double y) { return x * x + y * y - 2 * x * y + 1; }},
        {u"(x-0.5)*(x-0.5)+(y-0.5)*(y-0.5)-0.25", [](double x, double y) { return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) - 0.25; }},
        {u"sin(x)*cos(y)", [](double x, double y) { return std::sin(x) * std::cos(y); }},
        {u"max(x, y)^2+sqrt(abs(x-y))", [](double x, double y) { return std::pow(y > x ? y : x, 2.0) + std::sqrt(std::fabs(x - y)); }},
    };

    // On a parse error it prints the formula and the parser's message, then exits with 1, so no
    // benchmark runs with an unusable expression.
    Expression CompileOrExit(const char16_t* text)
    {
        ExpressionError error;
        Expression e = Expression::Parse(String(text), &error);
        if (!e)
        {
            std::fprintf(stderr, "cannot compile %s: %s\n", String(text).ToUtf8().c_str(), error.message.ToUtf8().c_str());
            std::exit(1);
        }
        return e;
    }

    // The caller's loop of a procedural texture: a row of samples with changing coordinates.
    void Compiled(benchmark::State& state)
    {
        const Formula& f = Formulas[state.range(0)];
        const Expression e = CompileOrExit(f.text);
        state.SetLabel(String(f.text).ToUtf8());
        // The coordinates change on every iteration, so the result cannot be computed once and
        // reused.
        float x = 0.1f, y = 0.2f;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(e(x, y));
            x += 1e-6f;
            y += 2e-6f;
        }
        state.SetItemsProcessed(state.iterations());
    }

    void Native(benchmark::State& state)
    {
        const Formula& f = Formulas[state.range(0)];
        state.SetLabel(String(f.text).ToUtf8());
        // The volatile function pointer forces a real indirect call each time, so the lambda
        // cannot be inlined into the loop.
        double (*volatile native)(double, double) = f.native;
        float x = 0.1f, y = 0.2f;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(native(x, y));
            x += 1e-6f;
            y += 2e-6f;
        }
        state.SetItemsProcessed(state.iterations());
    }

    void Parse(benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize(Expression::Parse(u"sin(x)*cos(y)+max(x, y)^2-log(2, abs(x)+1)"_s, nullptr));
        state.SetItemsProcessed(state.iterations());
    }

    // The number of entries in Formulas, here 5, which bounds both DenseRange lists.
    constexpr int FormulaCount = sizeof Formulas / sizeof Formulas[0];
}

BENCHMARK(Compiled)->DenseRange(0, FormulaCount - 1);
BENCHMARK(Native)->DenseRange(0, FormulaCount - 1);
BENCHMARK(Parse);

BENCHMARK_MAIN();
