#pragma once

#include <cstdint>

#include "Core/Algorithm/Distribution1D.h"
#include "Core/Collections/Array.h"
#include "Core/Math/Vector2.h"

namespace Olvren::Algorithm
{
    // Piecewise-constant distribution over the unit square: a marginal over the rows and one conditional per row.
    class Distribution2D
    {
    public:
        // f holds nv rows of nu values, row after row.
        Distribution2D(const float* f, int32_t nu, int32_t nv);
        ~Distribution2D();
        Distribution2D(const Distribution2D&) = delete;
        Distribution2D& operator=(const Distribution2D&) = delete;

        // (column coordinate, row coordinate) drawn with u[0] for the column and u[1] for the row; the density is
        // 0 when nothing can be sampled.
        Math::Vector2 SampleContinuous(const float u[2], float* pdf) const
        {
            if (conditionals.Count() == 0 || conditionals[0]->Count() == 0)
            {
                *pdf = 0;
                return Math::Vector2();
            }
            float pv, pc;
            int32_t row;
            float v = marginal->SampleContinuous(u[1], &pv, &row);
            float c = conditionals[row]->SampleContinuous(u[0], &pc);
            *pdf = pv * pc;
            return Math::Vector2(c, v);
        }

        // The density at column coordinate x and row coordinate y; coordinates outside [0, 1] use the edge cells.
        float Pdf(float x, float y) const
        {
            int32_t nv = conditionals.Count();
            if (nv == 0)
                return 0;
            int32_t nu = conditionals[0]->Count();
            if (nu == 0)
                return 0;
            const Distribution1D& d = *conditionals[Cell(y, nv)];
            float integral = d.funcInt * marginal->funcInt;
            if (integral == 0)
                return 0;
            return d.func[Cell(x, nu)] * marginal->func[Cell(y, nv)] / integral;
        }

        const Collections::Array<Distribution1D*>& Conditionals() const { return conditionals; }
        const Distribution1D& Marginal() const { return *marginal; }

    private:
        // Clamped before the conversion, which is undefined for values out of range (or not a number).
        static int32_t Cell(float coordinate, int32_t n)
        {
            float c = n * coordinate;
            if (!(c >= 0))
                return 0;
            if (c >= n)
                return n - 1;
            return int32_t(c);
        }

        Collections::Array<Distribution1D*> conditionals;
        Distribution1D* marginal;
    };
}
