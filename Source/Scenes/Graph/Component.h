#pragma once

#include "Core/Math/BoundingBox.h"
#include "Core/Object.h"

namespace Olvren::Scenes
{
    class TransformObject;

    // What is attached to a scene node: models, cameras, lights, volumes, animations. The node owns
    // its components; owner is a plain back link, null while detached.
    class Component : public Object
    {
        OLVREN_OBJECT(Component, Object, 1)

    public:
        Component() = default;
        ~Component() override = default;

        TransformObject* GetTransformObject() const noexcept { return owner; }

        // Removes this component from its owner; true when it has none or the owner let it go.
        bool Detach();

        virtual bool CanAttach(TransformObject* target);
        virtual void OnAttach(TransformObject* target);
        virtual bool CanDetach(TransformObject* owner);
        virtual void OnDetach(TransformObject* formerOwner);
        // In the owner's local space.
        virtual const BoundingBox& GetBoundingBox() const;
        virtual void Update(float time);

        bool enabled = true;

    private:
        friend class TransformObject;

        TransformObject* owner = nullptr;
    };
}
