#pragma once

#include "Renderers/Renderer.h"

namespace Olvren::Renderers
{
    // Shows the surface normal of whatever each camera ray hits, turned towards the camera and mapped from
    // [-1, 1] to [0, 1] per channel; black where the ray escapes. Volumes are left out.
    class Debugger : public Renderer
    {
        OLVREN_OBJECT(Debugger, Renderer, 1)
    public:
        Debugger() = default;
        ~Debugger() override = default;

        String GetDisplayName() const override;
        bool UsesFloatImage() const override { return false; }
        Scenes::Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const override;
    };
}
