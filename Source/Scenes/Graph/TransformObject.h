#pragma once

#include <cstdint>

#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Transform.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Scenes/Graph/Component.h"

namespace Olvren::Scenes
{
    // A named scene node with a local transform, owned children and owned components. World
    // matrices are never cached: they follow the chain of local transforms whenever asked for.
    class TransformObject : public Object
    {
        OLVREN_OBJECT(TransformObject, Object, 1)

    public:
        TransformObject();
        explicit TransformObject(const String& name);
        ~TransformObject() override;

        TransformObject* GetParent() const noexcept { return parent; }

        int32_t ChildCount() const noexcept { return children.Count(); }
        // Not range-checked.
        Ptr<TransformObject, 1>& GetChild(int32_t i) noexcept { return children[i]; }
        const Ptr<TransformObject, 1>& GetChild(int32_t i) const noexcept { return children[i]; }

        // Appends child and makes this node its parent, taking it from its former parent first.
        // Refused (false) for a null child, for this node itself and for any of its ancestors,
        // which would make a cycle. A node that is already a child keeps its one entry.
        bool AddChild(Ptr<TransformObject, 1> child);
        // Detaches child when it is one of this node's children; false otherwise.
        bool RemoveChild(TransformObject* child);

        int32_t ComponentCount() const noexcept { return components.Count(); }
        // Not range-checked.
        Ptr<Component, 1>& GetComponent(int32_t i) noexcept { return components[i]; }
        const Ptr<Component, 1>& GetComponent(int32_t i) const noexcept { return components[i]; }

        // Attaches c unless its CanAttach refuses this node. A component that belongs to another
        // node is detached from it first; false when that node does not let it go.
        bool AddComponent(Ptr<Component, 1> c);
        bool RemoveComponent(Component* c);
        bool RemoveComponentAt(int32_t i);

        // The first component that is a T, or null.
        template <class T>
        Ptr<T, 1> GetComponent() const
        {
            for (int32_t i = 0; i < components.Count(); i++)
            {
                Ptr<T, 1> found = DynamicCast<T>(components[i]);
                if (found)
                    return found;
            }
            return Ptr<T, 1>();
        }

        // A new default T attached to this node, or null when the node refused it.
        template <class T>
        Ptr<T, 1> AddComponent()
        {
            Ptr<T, 1> c(new T());
            if (!AddComponent(Ptr<Component, 1>(c)))
                return Ptr<T, 1>();
            return c;
        }

        Math::Matrix LocalToWorld() const;
        Math::Matrix WorldToLocal() const { return LocalToWorld().Invert(); }

        // Bounds of the components and the subtree in this node's local space; BoundingBox::Empty
        // when nothing in the subtree has bounds.
        void GetBoundingBox(BoundingBox& box) const;
        BoundingBox GetBoundingBox() const
        {
            BoundingBox box;
            GetBoundingBox(box);
            return box;
        }

        // This node's hook, then every enabled child's subtree, then every enabled component.
        void Update(float time);

        String name;
        bool enabled = true;
        Math::Transform transform;

    protected:
        // Per-frame hook, called by Update before the subtree.
        virtual void OnUpdate(float time);

    private:
        bool CollectBounds(BoundingBox& box) const;
        bool IsSelfOrAncestor(const TransformObject* node) const noexcept;

        TransformObject* parent = nullptr;
        Collections::List<Ptr<TransformObject, 1>> children;
        Collections::List<Ptr<Component, 1>> components;
    };
}
