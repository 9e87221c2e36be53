/*
 * Keeps the scene-node tree consistent: parent back links change in step with the owning child
 * lists, and component back links change in step with component attach and detach, each of which
 * has veto and notify hooks. A child or component always moves by leaving its old holder first.
 * World matrices are composed from local transforms on each call. Bounds are gathered bottom-up
 * into local space, and Update walks the tree depth first.
 */
#include "Scenes/Graph/TransformObject.h"

#include <algorithm>
#include <utility>

namespace Olvren::Scenes
{
    TransformObject::TransformObject() : name(u"Object"_s) {}

    TransformObject::TransformObject(const String& name) : name(name) {}

    // Children and components may be held elsewhere too, so their back links are cleared before
    // this node's references go.
    TransformObject::~TransformObject()
    {
        for (int32_t i = 0; i < children.Count(); i++)
        {
            if (children[i])
                children[i]->parent = nullptr;
        }
        // A component that outlives its node (held elsewhere) must not point at the dead node.
        for (int32_t i = 0; i < components.Count(); i++)
        {
            if (components[i])
                components[i]->owner = nullptr;
        }
        // Dropping the lists releases this node's references; a child or component held nowhere
        // else may be destroyed here, with its back link already null.
        name = String();
        components = Collections::List<Ptr<Component, 1>>();
        children = Collections::List<Ptr<TransformObject, 1>>();
    }

    // Walks the parent chain upward from this node, so the cost grows with depth.
    bool TransformObject::IsSelfOrAncestor(const TransformObject* node) const noexcept
    {
        for (const TransformObject* p = this; p; p = p->parent)
        {
            if (p == node)
                return true;
        }
        return false;
    }

    bool TransformObject::AddChild(Ptr<TransformObject, 1> child)
    {
        // Example: with A the parent of B, B->AddChild(A) finds A among B's ancestors and is
        // refused.
        if (!child || IsSelfOrAncestor(child.Get()))
            return false;
        if (child->parent == this)
            return true;
        // child is held by value, which keeps the node alive while its former parent's list lets
        // go of it.
        if (child->parent)
            child->parent->RemoveChild(child.Get());
        children.Add(child);
        child->parent = this;
        return true;
    }

    bool TransformObject::RemoveChild(TransformObject* child)
    {
        for (int32_t i = 0; i < children.Count(); i++)
        {
            if (children[i].Get() == child)
            {
                // The back link is cleared before RemoveAt, which may drop the last reference to
                // child.
                child->parent = nullptr;
                children.RemoveAt(i);
                return true;
            }
        }
        return false;
    }

    bool TransformObject::AddComponent(Ptr<Component, 1> c)
    {
        // A component already attached here returns true without running hooks. This node's
        // CanAttach runs before the old owner is asked to let go, so a refusal leaves the
        // component where it was.
        if (!c)
            return false;
        if (c->owner == this)
            return true;
        if (!c->CanAttach(this))
            return false;
        if (c->owner && !c->Detach())
            return false;
        components.Add(c);
        // owner is set before OnAttach so the hook sees this node; CanAttach, by contrast, runs
        // while the component is not yet in this list.
        c->owner = this;
        c->OnAttach(this);
        return true;
    }

    bool TransformObject::RemoveComponent(Component* c)
    {
        for (int32_t i = 0; i < components.Count(); i++)
        {
            if (components[i].Get() == c)
                return RemoveComponentAt(i);
        }
        return false;
    }

    bool TransformObject::RemoveComponentAt(int32_t i)
    {
        if (i < 0 || i >= components.Count())
            return false;
        // Keeps c alive until OnDetach has run, even when the list held the last reference.
        Ptr<Component, 1> c = components[i];
        // A null entry is removed without hooks; a refusal from CanDetach leaves the list
        // unchanged.
        if (c && !c->CanDetach(this))
            return false;
        if (c)
            c->owner = nullptr;
        components.RemoveAt(i);
        if (c)
            c->OnDetach(this);
        return true;
    }

    Math::Matrix TransformObject::LocalToWorld() const
    {
        // Multiplies this node's matrix by its parent's, then the grandparent's, up to the root,
        // redoing the whole chain each call.
        Math::Matrix m = transform.ToMatrix();
        for (const TransformObject* p = parent; p; p = p->parent)
            m = m * p->transform.ToMatrix();
        return m;
    }

    bool TransformObject::CollectBounds(BoundingBox& box) const
    {
        bool found = false;
        auto merge = [&](const BoundingBox& b) {
            if (!found)
            {
                box = b;
                found = true;
                return;
            }
            box.min = Math::Vector(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
            box.max = Math::Vector(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
        };

        for (int32_t i = 0; i < components.Count(); i++)
        {
            if (!components[i])
                continue;
            const BoundingBox& b = components[i]->GetBoundingBox();
            if (b != BoundingBox::Empty)
                merge(b);
        }

        for (int32_t i = 0; i < children.Count(); i++)
        {
            const TransformObject* child = children[i].Get();
            BoundingBox local;
            if (!child || !child->CollectBounds(local))
                continue;
            const Math::Transform& t = child->transform;
            Math::Vector corner = t.TransformPoint(local.min);
            BoundingBox transformed(corner, corner);
            // Each child's subtree bounds come back in the child's space. All eight corners are
            // moved through the child's transform and their axis-aligned hull is taken, since a
            // rotation can make any corner extreme. The bits of k pick max or min per axis: k = 5
            // (binary 101) gives (max.x, min.y, max.z), and k = 0 is the seed corner. Disabled
            // children and components still count.
            for (int k = 1; k < 8; k++)
            {
                Math::Vector c((k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                               (k & 4) ? local.max.z : local.min.z);
                Math::Vector p = t.TransformPoint(c);
                transformed.min = Math::Vector(std::min(transformed.min.x, p.x), std::min(transformed.min.y, p.y),
                                               std::min(transformed.min.z, p.z));
                transformed.max = Math::Vector(std::max(transformed.max.x, p.x), std::max(transformed.max.y, p.y),
                                               std::max(transformed.max.z, p.z));
            }
            merge(transformed);
        }
        return found;
    }

    void TransformObject::GetBoundingBox(BoundingBox& box) const
    {
        // Seeding with Empty makes a subtree without bounds report Empty, since CollectBounds
        // writes box only when it finds something.
        box = BoundingBox::Empty;
        CollectBounds(box);
    }

    void TransformObject::OnUpdate(float) {}

    void TransformObject::Update(float time)
    {
        // This node's own enabled flag is not checked here; the parent checks each child's flag
        // before recursing.
        OnUpdate(time);
        for (int32_t i = 0; i < children.Count(); i++)
        {
            TransformObject* child = children[i].Get();
            if (child && child->enabled)
                child->Update(time);
        }
        for (int32_t i = 0; i < components.Count(); i++)
        {
            Component* c = components[i].Get();
            if (c && c->enabled)
                c->Update(time);
        }
    }
}
