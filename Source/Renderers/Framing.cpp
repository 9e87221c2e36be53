/*
 * Computes how far a camera must stand to see a whole box, and the world box of a node and its
 * subtree as drawn. DrawnBounds calls Collect, which walks the subtree, adding each component's
 * box to a Collector. For models with bones, Collect adds the skinned positions of the vertices
 * that triangles use, through AddSkinnedPose. Each child's box is carried up by transforming its
 * eight corners through the child's transform, and one LocalToWorld at the end brings the result
 * to world space. FramingDistance works from the box and view parameters alone.
 */
#include "Renderers/Framing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/Collections/Array.h"
#include "Core/Math/Matrix.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    double FramingDistance(const BoundingBox& box, const Math::Vector& forward, const Math::Vector& up, float fieldOfView,
                           float aspect)
    {
        const Math::Vector extent = box.max - box.min;
        const float m = std::max(extent.x, std::max(extent.y, extent.z));
        // fieldOfView is in radians, as std::tan takes it; a box of zero size at fieldOfView π/2
        // gives tanV 1 and a distance of 0.5.
        const double s = m == 0 ? 1.0 : double(m);
        const double tanV = std::tan(double(fieldOfView) * 0.5);
        // Fitting only the largest extent at the centre leaves the near half of a deep box outside the view.
        const double flat = s * 0.5 / tanV;
        if (m == 0)
            return flat;
        // A non-positive or non-finite aspect falls back to 1, a square view.
        const double tanH = tanV * (aspect > 0 && std::isfinite(aspect) ? double(aspect) : 1.0);

        // An orthonormal camera frame: r is normalised from up × f, so up need not be
        // perpendicular to forward, and u completes it.
        const Math::Vector f = forward.Normalize();
        const Math::Vector r = Math::cross(up, f).Normalize();
        const Math::Vector u = Math::cross(f, r);
        const Math::Vector centre = (box.min + box.max) * 0.5f;
        double distance = flat;
        for (int k = 0; k < 8; k++)
        {
            // The three low bits of k pick min or max on each axis, so k = 0..7 visits all eight
            // corners.
            const Math::Vector corner((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                                      (k & 4) ? box.max.z : box.min.z);
            const Math::Vector p = corner - centre;
            const double x = std::abs(double(Math::dot(p, r))), y = std::abs(double(Math::dot(p, u)));
            // A corner's offset across the view over the tangent is the depth it needs, less how
            // far ahead of the centre it already lies. Example: the box from (-1, -1, -1) to (1,
            // 1, 1) seen along +z at tan 1 gives flat 1, but corner (1, 1, -1) needs 1 + 1 = 2.
            const double need = std::max(x / tanH, y / tanV) - double(Math::dot(p, f));
            // A frame without a direction (up along forward) gives NaN here: such a corner adds nothing.
            if (need > distance)
                distance = need;
        }
        return distance;
    }

    namespace
    {
        // Grows one box from points; found stays false until the first point, which seeds the box,
        // so no start value ever takes part.
        struct Collector
        {
            BoundingBox box;
            bool found = false;

            void Add(const Math::Vector& p)
            {
                if (!found)
                {
                    box = BoundingBox(p, p);
                    found = true;
                    return;
                }
                box.min = Math::Vector(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
                box.max = Math::Vector(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
            }

            // Adding a box's two corners is enough for an axis-aligned union.
            void Add(const BoundingBox& b)
            {
                Add(b.min);
                Add(b.max);
            }
        };

        // The skinned vertices that triangles use, taken into the frame worldToFrame maps to. False when the
        // model is not drawn skinned; the renderers' snapshot skins with the same bone matrices.
        bool AddSkinnedPose(const Model& model, const Math::Matrix& worldToFrame, Collector& out)
        {
            const Mesh* mesh = model.mesh.Get();
            // Only as many bones as have both a node entry and an offset are used; with none, or a
            // skin not covering every vertex, the caller uses the bind box instead.
            const int32_t boneCount = std::min(model.bones.Count(), model.boneOffsets.Count());
            if (!mesh || boneCount <= 0 || !mesh->IsSkinned() || mesh->GetSkin().Count() != mesh->VertexCount())
                return false;
            Collections::Array<Math::Matrix> boneMatrices(boneCount);
            for (int32_t k = 0; k < boneCount; k++)
            {
                const TransformObject* bone = model.bones[k].Get();
                // A missing bone node leaves only its offset matrix.
                boneMatrices[k] = bone ? model.boneOffsets[k] * bone->LocalToWorld() : model.boneOffsets[k];
            }
            const int32_t vertexCount = mesh->VertexCount();
            // Vertices that no triangle refers to stay out of the box; indices outside the vertex
            // range are ignored.
            std::vector<bool> used(size_t(vertexCount), false);
            for (const Index& t : mesh->GetTriangleBuffer())
                for (int32_t i : {t.v0, t.v1, t.v2})
                    if (i >= 0 && i < vertexCount)
                        used[size_t(i)] = true;
            for (int32_t i = 0; i < vertexCount; i++)
                if (used[size_t(i)])
                    out.Add(worldToFrame.TransformPoint(mesh->SkinVertex(boneMatrices, i).position));
            return true;
        }

        // The node's box in its own frame, built as TransformObject::GetBoundingBox builds it (children's
        // boxes through their transforms), with skinned meshes in their pose.
        bool Collect(const TransformObject& node, BoundingBox& box)
        {
            Collector c;
            // The node's inverse world matrix is worked out once, on the first boned model, and
            // reused for any later ones.
            Math::Matrix worldToLocal;
            bool haveWorldToLocal = false, triedWorldToLocal = false;
            for (int32_t i = 0; i < node.ComponentCount(); i++)
            {
                const Component* component = node.GetComponent(i).Get();
                if (!component)
                    continue;
                // A boned model whose skinned pose cannot be taken falls through to its component
                // box below.
                if (const Model* model = dynamic_cast<const Model*>(component); model && model->BoneCount() > 0)
                {
                    if (!triedWorldToLocal)
                    {
                        triedWorldToLocal = true;
                        worldToLocal = node.LocalToWorld().Invert();
                        // A node scaled to nothing has no frame to bring the pose into: its bind box serves.
                        haveWorldToLocal = worldToLocal.m44 == 1 && worldToLocal.IsFinite();
                    }
                    if (haveWorldToLocal && AddSkinnedPose(*model, worldToLocal, c))
                        continue;
                }
                const BoundingBox& b = component->GetBoundingBox();
                // Components reporting BoundingBox::Empty add nothing.
                if (b != BoundingBox::Empty)
                    c.Add(b);
            }
            for (int32_t i = 0; i < node.ChildCount(); i++)
            {
                const TransformObject* child = node.GetChild(i).Get();
                BoundingBox local;
                // A child with nothing drawn is skipped. The others add their box's corners
                // through their transform, which for a rotated child can be looser than its
                // content.
                if (!child || !Collect(*child, local))
                    continue;
                for (int k = 0; k < 8; k++)
                    c.Add(child->transform.TransformPoint(Math::Vector((k & 1) ? local.max.x : local.min.x,
                                                                       (k & 2) ? local.max.y : local.min.y,
                                                                       (k & 4) ? local.max.z : local.min.z)));
            }
            // box is left as given when nothing was found, so DrawnBounds starts from
            // BoundingBox::Empty.
            if (c.found)
                box = c.box;
            return c.found;
        }
    }

    BoundingBox DrawnBounds(const TransformObject& object)
    {
        BoundingBox box = BoundingBox::Empty;
        // Collect works in the object's own frame; only this final transform brings the whole
        // subtree to world space.
        Collect(object, box);
        box.Transform(object.LocalToWorld());
        return box;
    }
}
