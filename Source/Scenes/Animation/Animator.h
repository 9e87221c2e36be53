#pragma once

namespace Olvren::Scenes
{
    // Produces a value of T for a normalised clip time t in [0, 1].
    template <class T>
    class Animator
    {
    public:
        virtual T Evaluate(float t) const = 0;
        virtual ~Animator() = default;
    };
}
