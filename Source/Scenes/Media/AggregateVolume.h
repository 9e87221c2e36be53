#pragma once

#include "Core/Collections/Array.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Vector.h"
#include "Core/Object.h"
#include "Scenes/Media/TransformedVolume.h"

namespace Olvren::Scenes
{
    class Volume;

    // Every volume of a render queried as one medium. All arguments are in world space; each volume sees
    // them through its record's world-to-local transform.
    class AggregateVolume : public Object
    {
        OLVREN_OBJECT(AggregateVolume, Object, 0)
    public:
        // Takes the records over; the box is the union of the volumes' world boxes (all zero without any).
        explicit AggregateVolume(Collections::Array<Transformed<Volume>>&& records);
        ~AggregateVolume() override;

        // The first entry and the last exit over the volumes the ray meets within [mint, maxt].
        bool IntersectBounds(const Ray& ray, float* t0, float* t1) const;
        // The sum of the volumes' optical thicknesses along the ray (in distance units).
        Color OpticalThickness(const Ray& ray, float step, float offset) const;
        // Sums over the volumes whose box holds p.
        Color Scattering(const Math::Vector& p, const Math::Vector& w) const;
        Color Extinction(const Math::Vector& p, const Math::Vector& w) const;
        Color Emission(const Math::Vector& p, const Math::Vector& w) const;
        // The three sums at once, each volume looked up once.
        void Coefficients(const Math::Vector& p, const Math::Vector& w, Color* extinction, Color* emission, Color* scattering) const;
        // The phase functions of the volumes holding p, averaged with the luminance of their scattering.
        float Phase(const Math::Vector& p, const Math::Vector& wo, const Math::Vector& wi) const;

        const BoundingBox& GetBoundingBox() const noexcept { return box; }
        int32_t Count() const noexcept { return records.Count(); }
        const Transformed<Volume>& GetRecord(int32_t i) const noexcept { return records[i]; }

    private:
        Color SumAt(Color (Volume::*coefficient)(const Math::Vector&, const Math::Vector&) const, const Math::Vector& p,
                    const Math::Vector& w) const;

        BoundingBox box;
        Collections::Array<Transformed<Volume>> records;
    };
}
