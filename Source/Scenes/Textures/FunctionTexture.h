#pragma once

#include "Core/Function.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // A texture computed by a callable, such as compiled expressions. The callable must keep no
    // state of its own: render tasks call it concurrently.
    template <int N>
    class FunctionTexture final : public Texture<N>
    {
    public:
        using Function = function<Pixel(const float (&)[N])>;

        Function func;

        explicit FunctionTexture(const Function& func) : func(func) {}

        // The level of detail is ignored. An empty callable gives opaque black.
        void Evaluate(Pixel& out, const float (&coordinates)[N], float) const override
        {
            if (func)
                out = func(coordinates);
            else
                out = Pixel(0, 0, 0, 1);
        }
    };
}
