/*
 * Builds one Distribution1D per row from consecutive slices of f, and a marginal over the row
 * integrals. If any construction throws, the rows built so far are deleted before the exception is
 * rethrown.
 */
#include "Core/Algorithm/Distribution2D.h"

#include <cstddef>

namespace Olvren::Algorithm
{
    Distribution2D::Distribution2D(const float* f, int32_t nu, int32_t nv)
        : conditionals(nu > 0 && nv > 0 ? nv : 0), marginal(nullptr)
    {
        nv = conditionals.Count();
        if (nu < 0)
            nu = 0;
        try
        {
            Collections::Array<float> rowIntegrals(nv);
            for (int32_t v = 0; v < nv; v++)
            {
                // size_t offsets keep v * nu from overflowing int32_t.
                conditionals[v] = new Distribution1D(f + size_t(v) * size_t(nu), nu);
                rowIntegrals[v] = conditionals[v]->funcInt;
            }
            marginal = new Distribution1D(static_cast<const float*>(rowIntegrals), nv);
        }
        catch (...)
        {
            // Slots not reached yet are still null because the pointer array is value-initialised,
            // and deleting null does nothing.
            for (int32_t v = 0; v < nv; v++)
                delete conditionals[v];
            throw;
        }
    }

    Distribution2D::~Distribution2D()
    {
        for (int32_t v = 0; v < conditionals.Count(); v++)
            delete conditionals[v];
        delete marginal;
    }
}
