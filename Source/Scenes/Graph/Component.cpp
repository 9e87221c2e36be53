/*
 * Default component behaviour: hooks that accept any node and do nothing, and no bounds. Detaching
 * goes through the owner, so its list and the back link change together.
 */
#include "Scenes/Graph/Component.h"

#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    bool Component::Detach()
    {
        // Runs through the owner's RemoveComponentAt so CanDetach and OnDetach still apply; false
        // only when the owner's CanDetach refuses.
        if (!owner)
            return true;
        for (int32_t i = 0; i < owner->ComponentCount(); i++)
        {
            if (owner->GetComponent(i).Get() == this)
                return owner->RemoveComponentAt(i);
        }
        // A link without a list entry is stale: drop it.
        owner = nullptr;
        return true;
    }

    bool Component::CanAttach(TransformObject*) { return true; }

    void Component::OnAttach(TransformObject*) {}

    bool Component::CanDetach(TransformObject*) { return true; }

    void Component::OnDetach(TransformObject*) {}

    const BoundingBox& Component::GetBoundingBox() const { return BoundingBox::Empty; }

    void Component::Update(float) {}
}
