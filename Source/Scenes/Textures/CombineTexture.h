#pragma once

#include "Core/Error.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // Two child textures combined channel by channel, alpha included. The interface assembles
    // trees of these; they are evaluated recursively at every call. An empty child reads as
    // (0, 0, 0, 1).
    template <int N>
    class CombineTexture : public Texture<N>
    {
    public:
        Ptr<Texture<N>, 1> A;
        Ptr<Texture<N>, 1> B;

        virtual String GetName() const = 0;
        virtual int ChildCount() const { return 2; }
        // 0 is A, 1 is B; any other index raises "索引越界".
        virtual Ptr<Texture<N>, 1>& Child(int index)
        {
            if (index == 0)
                return A;
            if (index == 1)
                return B;
            ThrowException(u"class Olvren::Ptr<class Olvren::Scenes::Texture<2>,1> &__thiscall "
                           u"Olvren::Scenes::CombineTexture<2>::Child(int)",
                __LINE__, u"索引越界"_s);
        }

    protected:
        // B first, then A.
        void EvaluateChildren(Pixel& a, Pixel& b, const float (&coordinates)[N], float lod) const
        {
            if (const Texture<N>* t = B.Get())
                t->Evaluate(b, coordinates, lod);
            else
                b = Pixel(0, 0, 0, 1);
            if (const Texture<N>* t = A.Get())
                t->Evaluate(a, coordinates, lod);
            else
                a = Pixel(0, 0, 0, 1);
        }
    };

    template <int N>
    class AddTexture final : public CombineTexture<N>
    {
    public:
        String GetName() const override { return u"ADD"_s; }
        void Evaluate(Pixel& out, const float (&coordinates)[N], float lod) const override
        {
            Pixel a, b;
            this->EvaluateChildren(a, b, coordinates, lod);
            out = Pixel(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a);
        }
    };

    template <int N>
    class SubTexture final : public CombineTexture<N>
    {
    public:
        String GetName() const override { return u"SUB"_s; }
        void Evaluate(Pixel& out, const float (&coordinates)[N], float lod) const override
        {
            Pixel a, b;
            this->EvaluateChildren(a, b, coordinates, lod);
            out = Pixel(a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a);
        }
    };

    template <int N>
    class MulTexture final : public CombineTexture<N>
    {
    public:
        String GetName() const override { return u"MUL"_s; }
        void Evaluate(Pixel& out, const float (&coordinates)[N], float lod) const override
        {
            Pixel a, b;
            this->EvaluateChildren(a, b, coordinates, lod);
            out = Pixel(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
        }
    };

    // A zero channel of B gives 0 in that channel, not an infinity or a NaN that would spread
    // through every render sample touching it.
    template <int N>
    class DivTexture final : public CombineTexture<N>
    {
    public:
        String GetName() const override { return u"DIV"_s; }
        void Evaluate(Pixel& out, const float (&coordinates)[N], float lod) const override
        {
            Pixel a, b;
            this->EvaluateChildren(a, b, coordinates, lod);
            out = Pixel(Divide(a.r, b.r), Divide(a.g, b.g), Divide(a.b, b.b), Divide(a.a, b.a));
        }

    private:
        static float Divide(float a, float b) { return b != 0 ? a / b : 0.0f; }
    };
}
