#pragma once

#include "Core/Ptr.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Lights/SamplableLight.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    class Model;
    template <class T>
    struct Transformed;

    // Makes a model's surface glow, on both sides. It lives on the model's node and is bound to the model
    // through Model::SetAreaLight; during a render it samples the model's world-space record.
    class AreaLight : public SamplableLight
    {
        OLVREN_OBJECT(AreaLight, SamplableLight, 0)

    public:
        AreaLight() = default;
        ~AreaLight() override = default;

        // The model that glows (not owned); set by Model::SetAreaLight.
        Model* GetModel() const noexcept { return model; }
        void SetModel(Model* m) noexcept { model = m; }
        // The model's world-space record; set while a render's snapshot exists, null otherwise.
        const Transformed<Model>* GetRecord() const noexcept { return record; }
        void SetRecord(const Transformed<Model>* r) noexcept { record = r; }

        // Only on the node of its own model.
        bool CanAttach(TransformObject* target) override;
        // Leaving the node unbinds the light from its model too.
        void OnDetach(TransformObject* formerOwner) override;
        const BoundingBox& GetBoundingBox() const override;

        // The shadow ray stops just short of the sampled surface point, so the light never shadows itself.
        Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2], Ray* ray,
                     float* pdf) const override;
        Color SampleEmission(const Math::Vector& centre, float radius, float mint, const float position[3],
                             const float u[2], Ray* ray, float* pdf) const override;
        Color Power(const Context& context) const override;
        Color Power() const;
        float Pdf(const Math::Vector& p, const Math::Vector& wi) const override;

        // What a ray that hits the model at v receives: Intensity, times the emission texture there.
        Color Radiance(const Vertex& v) const
        {
            if (!IntensityTexture)
                return Intensity;
            const float uv[2] = {v.texcoord.x, v.texcoord.y};
            Pixel t;
            IntensityTexture->Evaluate(t, uv, 0);
            return Intensity * Color(t.r, t.g, t.b);
        }

        // Emission texture over the model's texture coordinates; may be empty.
        Ptr<Texture<2>, 1> IntensityTexture;

        // Fraction of the distance to the light point that a shadow ray leaves out at its far end.
        static constexpr float ShadowEpsilon = 1e-3f;

    private:
        Model* model = nullptr;
        const Transformed<Model>* record = nullptr;
    };
}
