#pragma once

#include "Core/Collections/SharedArray.h"
#include "Core/Math/Matrix.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Graph/Component.h"

namespace Olvren::Reflection
{
    class Material;
}

namespace Olvren::Scenes
{
    class AreaLight;
    class TransformObject;

    // Places a mesh in the scene with a material, an optional area light that makes the surface
    // emit, and for a skinned mesh the nodes that drive its bones.
    class Model : public Component
    {
        OLVREN_OBJECT(Model, Component, 1)

    public:
        Model();
        ~Model() override;

        Ptr<AreaLight, 1>& GetAreaLight() noexcept { return areaLight; }
        const Ptr<AreaLight, 1>& GetAreaLight() const noexcept { return areaLight; }

        // Binds light to this model (taking it from the model it had), releases the former light,
        // and attaches light to this model's node when there is one. A null light only releases.
        bool SetAreaLight(Ptr<AreaLight, 1> light);

        // The mesh's bounds; BoundingBox::Empty without a mesh.
        const BoundingBox& GetBoundingBox() const override;
        void OnAttach(TransformObject* target) override;
        void OnDetach(TransformObject* formerOwner) override;

        int32_t BoneCount() const noexcept { return bones.Count(); }

    private:
        Ptr<AreaLight, 1> areaLight;

    public:
        Ptr<Mesh, 1> mesh;
        bool ReverseOrientation = false;
        bool Smooth = true;
        Ptr<Reflection::Material, 1> material;
        // For a skinned mesh, the node that drives each bone (an entry may be empty) and the matrix
        // from mesh coordinates to that bone's space at bind time; the models placing one mesh
        // share both blocks.
        Collections::SharedArray<Ptr<TransformObject, 0>> bones;
        Collections::SharedArray<Math::Matrix> boneOffsets;
    };
}
