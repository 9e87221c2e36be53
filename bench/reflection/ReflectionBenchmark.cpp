// Cost of one surface hit in the renderers: building the BSDF of a material in the arena,
// sampling it and evaluating it, then resetting the arena.

#include <benchmark/benchmark.h>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Textures/ConstTexture.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;

namespace
{
    // A texture with the same colour v everywhere.
    Ptr<Scenes::Texture<2>, 1> Const(float v) { return Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(v))); }

    // Returns a raw pointer that the caller must own; Hit wraps it in a Ptr at once. layered adds
    // glossy and specular layers, and transmits adds index 1.5 and half opacity.
    GenericMaterial* MakeMaterial(bool layered, bool transmits)
    {
        auto* m = new GenericMaterial();
        m->Diffuse = Const(0.4f);
        m->Roughness = 0.4f;
        if (layered)
        {
            m->Glossy = Const(0.3f);
            m->Specular = Const(0.2f);
        }
        if (transmits)
        {
            m->Refractive = 1.5f;
            m->Opacity = Const(0.5f);
        }
        return m;
    }

    void Hit(benchmark::State& state)
    {
        // range(0) and range(1) come from the Args at the foot of the file, giving three material
        // cases.
        Ptr<Material, 1> material(MakeMaterial(state.range(0) != 0, state.range(1) != 0));
        MemoryArena arena;
        Scenes::Vertex vertex(Vector(0, 0, 0), Vector(0.1f, 0.2f, 0.97f), Vector(1, 0.1f, 0), Math::Vector2(0.3f, 0.6f));
        Vector wo = Vector(0.3f, 0.2f, 0.9f).Normalize();
        float u[2] = {0.1f, 0.7f}, uc = 0.05f;
        for (auto _ : state)
        {
            BSDF* bsdf = material->GetBSDF(vertex, arena);
            Vector wi;
            float pdf;
            Color f = bsdf->Sample(wo, wi, u, uc, pdf);
            Color g = bsdf->Evaluate(wo, Vector(0, 0, 1));
            benchmark::DoNotOptimize(f);
            benchmark::DoNotOptimize(g);
            // Every BSDF is allocated in the arena, so freeing it each pass keeps memory flat;
            // bsdf is invalid afterwards.
            arena.FreeAll();
            // Adds a step modulo 1: the subtracted value is 1 minus the step. For example 0.7 +
            // 0.754878 ≥ 1 gives 0.7 − 0.245122 = 0.454878. The samples therefore stay in [0, 1)
            // and vary between iterations.
            u[0] = u[0] + 0.618034f < 1 ? u[0] + 0.618034f : u[0] - 0.381966f;
            u[1] = u[1] + 0.754878f < 1 ? u[1] + 0.754878f : u[1] - 0.245122f;
            uc = uc + 0.569840f < 1 ? uc + 0.569840f : uc - 0.430160f;
        }
        // Makes the reported rate hits per second.
        state.SetItemsProcessed(state.iterations());
    }
}

BENCHMARK(Hit)->ArgNames({"layered", "transmits"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

BENCHMARK_MAIN();
