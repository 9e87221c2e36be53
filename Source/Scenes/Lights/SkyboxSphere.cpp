/*
 * Binds a latitude-longitude radiance map to the sky. When the map is an image, it also builds the
 * importance distribution and the map's mean colour from it. SetRadianceMap first clears both, so
 * a map that is not an image, or is empty, keeps uniform sampling, and MeanRadiance falls back to
 * the quadrature. Otherwise it fills a weight per grid cell and colour sums per row in parallel,
 * then totals the rows serially. Radiance reads the map through the shared Coordinates
 * correspondence, so the table's cells match the lookups.
 */
#include "Scenes/Lights/SkyboxSphere.h"

#include <cmath>
#include <cstdint>

#include "Core/Collections/Array.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Textures/ImageTexture.h"

namespace Olvren::Scenes
{
    namespace
    {
        // Negative and non-finite pixels weigh nothing rather than poisoning the table.
        float Luminance(const Pixel& p)
        {
            float y = 0.212671f * p.r + 0.71516f * p.g + 0.072169f * p.b;
            return y > 0 && std::isfinite(y) ? y : 0.0f;
        }
    }

    void SkyboxSphere::SetRadianceMap(const Ptr<Texture<2>, 1>& texture)
    {
        distribution = nullptr;
        hasMapMean = false;
        RadianceMap = texture;
        const ImageTexture* imageTexture = dynamic_cast<const ImageTexture*>(texture.Get());
        if (!imageTexture || !imageTexture->image)
            return;
        const Image& image = *imageTexture->image;
        int32_t w = image.GetWidth(), h = image.GetHeight();
        if (w <= 0 || h <= 0)
            return;
        // lod is the reciprocal of the longer side, for example 1/4096 for a 4096 × 2048 map.
        float lod = 1.0f / static_cast<float>(w > h ? w : h);
        // Huge maps get a coarser grid: the density stays exact for whatever grid is used.
        int32_t nu = w, nv = h;
        // Both sides halve together, rounding up, until their product fits; each side stays at
        // least 1.
        while (int64_t(nu) * nv > MaxDistributionCells)
        {
            nu = (nu + 1) / 2;
            nv = (nv + 1) / 2;
        }
        Collections::Array<float> weights(nu * nv);
        // Each row has its own four slots (r, g, b, weight). The parallel rows therefore write to
        // disjoint memory, and the serial loop below totals them in a fixed order.
        Collections::Array<double> rowSums(nv * 4);
        float* f = weights.Data();
        double* sums = rowSums.Data();
#pragma omp parallel for schedule(dynamic, 16)
        for (int32_t y = 0; y < nv; y++)
        {
            // sin θ at the row's centre weighs each row by the area of its band on the sphere.
            double sinTheta = std::sin(3.141592653589793 * (y + 0.5) / nv);
            double r = 0, g = 0, b = 0;
            for (int32_t x = 0; x < nu; x++)
            {
                // A cell weighs the brightest of its corners and its centre: the filtered map varies
                // inside a cell, and a cell weighed lower than light its directions receive would be
                // sampled too rarely for it.
                float brightest = 0;
                for (int k = 0; k < 4; k++)
                {
                    const float uv[2] = {static_cast<float>(x + (k & 1)) / nu, static_cast<float>(y + (k >> 1)) / nv};
                    Pixel q;
                    image.SampleLevel(q, uv, lod, AddressMode::Wrap, true);
                    brightest = std::fmax(brightest, Luminance(q));
                }
                const float uv[2] = {(x + 0.5f) / nu, (y + 0.5f) / nv};
                Pixel p;
                image.SampleLevel(p, uv, lod, AddressMode::Wrap, true);
                brightest = std::fmax(brightest, Luminance(p));
                float weight = static_cast<float>(brightest * sinTheta);
                f[size_t(y) * nu + x] = weight > 0 && std::isfinite(weight) ? weight : 0.0f;
                // Only finite centre samples enter the colour sums, while the row's weight below
                // counts all nu cells.
                if (std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b))
                {
                    r += p.r;
                    g += p.g;
                    b += p.b;
                }
            }
            sums[4 * y] = r * sinTheta;
            sums[4 * y + 1] = g * sinTheta;
            sums[4 * y + 2] = b * sinTheta;
            sums[4 * y + 3] = nu * sinTheta;
        }
        double r = 0, g = 0, b = 0, weight = 0;
        for (int32_t y = 0; y < nv; y++)
        {
            r += sums[4 * y];
            g += sums[4 * y + 1];
            b += sums[4 * y + 2];
            weight += sums[4 * y + 3];
        }
        mapMean = Color(static_cast<float>(r / weight), static_cast<float>(g / weight), static_cast<float>(b / weight));
        hasMapMean = true;
        distribution = Ptr<Algorithm::Distribution2D, 1>(new Algorithm::Distribution2D(f, nu, nv));
    }

    Color SkyboxSphere::Radiance(const Math::Vector& d) const
    {
        if (!RadianceMap)
            return Color();
        float uv[2];
        Coordinates(d, &uv[0], &uv[1]);
        Pixel p;
        RadianceMap->Evaluate(p, uv, 0);
        return Intensity * Color(p.r, p.g, p.b);
    }

    // The map mean is stored without Intensity, so a later change of Intensity is reflected
    // without rebuilding the table.
    Color SkyboxSphere::MeanRadiance() const { return hasMapMean ? Intensity * mapMean : IntegrateRadiance(); }
}
