/*
 * Builds, checks and reshapes indexed triangle meshes. The constructors run Check on the incoming
 * arrays, take them over by swapping, and then bound the vertices that triangles use. Validate
 * repeats the same check on the owned buffers. Patch works in three passes: it clears normals and
 * tangents, sums them over the triangles, then normalises them per vertex. SkinVertex blends the
 * bone matrices of one vertex and carries its position, normal and tangent through the blend.
 */
#include "Scenes/Geometry/Mesh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Core/Error.h"

namespace Olvren::Scenes
{
    namespace
    {
        constexpr const char16_t* ConstructorSignature =
            u"__thiscall Olvren::Scenes::Mesh::Mesh(class Olvren::Collections::Array<struct Olvren::Scenes::Vertex> &,"
            u"class Olvren::Collections::Array<struct Olvren::Scenes::Index> &,"
            u"class Olvren::Collections::Array<struct Olvren::Scenes::SkinWeight> &)";

        // Every triangle index must lie in [0, vertex count), and the skin must be empty or hold
        // one record per vertex.
        void Check(const Collections::Array<Vertex>& vertices, const Collections::Array<Index>& triangles,
                   const Collections::Array<SkinWeight>& skin)
        {
            const int32_t n = vertices.Count();
            for (const Index& t : triangles)
            {
                if (t.v0 < 0 || t.v0 >= n || t.v1 < 0 || t.v1 >= n || t.v2 < 0 || t.v2 >= n)
                    ThrowException(ConstructorSignature, __LINE__, u"索引越界"_s);
            }
            if (skin.Count() != 0 && skin.Count() != n)
                ThrowException(ConstructorSignature, __LINE__, u"参数无效"_s);
        }

        // The corner angle between a and b, with obtuse corners counted as right angles.
        float CornerWeight(const Math::Vector& a, const Math::Vector& b)
        {
            // Example: a right angle has c = 0, giving π/2; a 120° corner has c = −0.5, which is
            // clamped to 0 and also gives π/2. The upper clamp keeps rounding just above 1 out of
            // the range of acos.
            float c = Math::dot(a, b) / (a.Length() * b.Length());
            return std::acos(std::clamp(c, 0.0f, 1.0f));
        }

        Math::Matrix Scaled(const Math::Matrix& a, float s)
        {
            // Scales all sixteen entries, translation included, so a weighted sum of matrices also
            // blends their translations.
            return Math::Matrix(a.m11 * s, a.m12 * s, a.m13 * s, a.m14 * s, a.m21 * s, a.m22 * s, a.m23 * s, a.m24 * s,
                                a.m31 * s, a.m32 * s, a.m33 * s, a.m34 * s, a.m41 * s, a.m42 * s, a.m43 * s, a.m44 * s);
        }

        bool IsUsable(const Math::Vector& v)
        {
            // Rejects zero, infinite and NaN lengths; a NaN length fails l > 0.
            float l = v.Length();
            return l > 0 && std::isfinite(l);
        }
    }

    Mesh::Mesh(Collections::Array<Vertex>& vertices, Collections::Array<Index>& triangles)
    {
        // skin here is the member, which is still empty, so only the triangle indices are checked.
        // Check runs before the swaps, so a constructor that raises leaves the caller's arrays
        // untouched.
        Check(vertices, triangles, skin);
        this->vertices.Swap(vertices);
        this->triangles.Swap(triangles);
        ComputeBounds();
    }

    Mesh::Mesh(Collections::Array<Vertex>& vertices, Collections::Array<Index>& triangles, Collections::Array<SkinWeight>& skin)
    {
        Check(vertices, triangles, skin);
        this->vertices.Swap(vertices);
        this->triangles.Swap(triangles);
        this->skin.Swap(skin);
        ComputeBounds();
    }

    // A named rvalue reference is an lvalue, so this calls the swapping constructor and leaves the
    // caller's temporaries empty.
    Mesh::Mesh(Collections::Array<Vertex>&& vertices, Collections::Array<Index>&& triangles) : Mesh(vertices, triangles) {}

    Mesh::Mesh(Collections::Array<Vertex>&& vertices, Collections::Array<Index>&& triangles, Collections::Array<SkinWeight>&& skin)
        : Mesh(vertices, triangles, skin)
    {
    }

    void Mesh::Validate() const { Check(vertices, triangles, skin); }

    void Mesh::ComputeBounds()
    {
        // Without triangles no vertex is used, so the box is empty even when vertices exist.
        if (triangles.Count() == 0)
        {
            bounds = BoundingBox::Empty;
            return;
        }
        // A corner that is not a number bounds nothing; as the first corner it would have made the
        // whole box not a number.
        bool found = false;
        Math::Vector lo, hi;
        for (const Index& t : triangles)
        {
            for (int k = 0; k < 3; k++)
            {
                const Math::Vector& p = vertices[t[k]].position;
                if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
                    continue;
                if (!found)
                {
                    lo = hi = p;
                    found = true;
                    continue;
                }
                lo = Math::Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = Math::Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            }
        }
        // If every used corner has a NaN coordinate, the box is also empty; infinite coordinates
        // are kept.
        bounds = found ? BoundingBox(lo, hi) : BoundingBox::Empty;
    }

    void Mesh::Patch(int32_t flags)
    {
        // The buffers may have been edited in place since construction.
        Validate();
        // Validate has already run, so any raise happened before a vertex changed.
        const bool normals = (flags & MESH_PATCH_NORMALS) != 0;
        const bool tangents = (flags & MESH_PATCH_TANGENTS) != 0;
        const int32_t n = vertices.Count();
        Collections::Array<float> weight(n);

        for (Vertex& v : vertices)
        {
            if (normals)
                v.normal = Math::Vector();
            if (tangents)
                v.tangent = Math::Vector();
        }

        for (const Index& t : triangles)
        {
            Vertex& v0 = vertices[t.v0];
            Vertex& v1 = vertices[t.v1];
            Vertex& v2 = vertices[t.v2];
            const Math::Vector e1 = v1.position - v0.position;
            const Math::Vector e2 = v2.position - v0.position;
            const Math::Vector f = Math::cross(e1, e2);
            // A triangle without area has no normal and no meaningful corner angles.
            if (!IsUsable(f))
                continue;
            // a0, a1 and a2 are the corner angles at v0, v1 and v2; each vertex's normal is
            // weighted by its own corner angle.
            const float a0 = CornerWeight(e1, e2);
            const float a1 = CornerWeight(v0.position - v1.position, v2.position - v1.position);
            const float a2 = CornerWeight(v0.position - v2.position, v1.position - v2.position);

            if (normals)
            {
                const Math::Vector fn = f.Normalize();
                v0.normal += fn * a0;
                v1.normal += fn * a1;
                v2.normal += fn * a2;
            }
            if (tangents)
            {
                const float du1 = v1.texcoord.x - v0.texcoord.x, du2 = v2.texcoord.x - v0.texcoord.x;
                const float dv1 = v1.texcoord.y - v0.texcoord.y, dv2 = v2.texcoord.y - v0.texcoord.y;
                // Each triangle gives the u-direction tangent (e1·dv2 − e2·dv1) / det, where det =
                // du1·dv2 − du2·dv1, but without the division; only the direction is kept, so only
                // the sign of det matters. Example: e1 = (1,0,0) with uv step (1,0) and e2 =
                // (0,1,0) with uv step (0,1) give tangent (1,0,0) and det = 1.
                Math::Vector tangent = e1 * dv2 - e2 * dv1;
                // Mirrored texture coordinates reverse the direction in which u grows.
                if (du1 * dv2 - du2 * dv1 < 0)
                    tangent = -tangent;
                if (IsUsable(tangent))
                {
                    // All three corners receive the same tangent, weighted by the angle at v0.
                    const Math::Vector tn = tangent.Normalize() * a0;
                    v0.tangent += tn;
                    v1.tangent += tn;
                    v2.tangent += tn;
                }
            }
            // Angles are summed for every triangle with area, whatever the flags, and they mark
            // which vertices the last pass touches.
            weight[t.v0] += a0;
            weight[t.v1] += a1;
            weight[t.v2] += a2;
        }

        for (int32_t i = 0; i < n; i++)
        {
            if (weight[i] == 0)
                continue;
            Vertex& v = vertices[i];
            if (normals)
                v.normal = NormalizeOr(v.normal, Math::Vector());
            if (!tangents)
                continue;
            // The tangent is fitted to the vertex's normal, whether recomputed above or taken as
            // stored when only tangents are patched.
            const Math::Vector nu = NormalizeOr(v.normal, Math::Vector());
            if (IsUsable(v.tangent))
            {
                v.tangent = nu != Math::Vector() ? OrthonormalTangent(nu, v.tangent) : v.tangent.Normalize();
            }
            else
            {
                // Without a usable summed tangent, any direction perpendicular to the normal is
                // used. Example: nu = (1,0,0) makes this cross product zero, so the y axis gives
                // (0,0,1) instead.
                Math::Vector fallback = Math::cross(nu, Math::Vector(1, 0, 0));
                if (!IsUsable(fallback))
                    fallback = Math::cross(nu, Math::Vector(0, 1, 0));
                v.tangent = NormalizeOr(fallback, Math::Vector());
            }
        }
    }

    Vertex Mesh::SkinVertex(const Collections::Array<Math::Matrix>& boneMatrices, int32_t i) const
    {
        if (i < 0 || i >= vertices.Count())
            ThrowException(u"struct Olvren::Scenes::Vertex __thiscall Olvren::Scenes::Mesh::SkinVertex("
                           u"const class Olvren::Collections::Array<struct Olvren::Math::Matrix> &,int) const",
                           __LINE__, u"索引越界"_s);
        const Vertex& v = vertices[i];
        if (skin.Count() == 0)
            return v;

        Math::Matrix sum(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        float total = 0;
        for (const SkinWeight::Influence& influence : skin[i].influences)
        {
            // Influences that cannot contribute are skipped: a zero or non-finite weight, or a
            // bone index outside boneMatrices.
            if (influence.weight == 0 || !std::isfinite(influence.weight) || influence.bone < 0 ||
                influence.bone >= boneMatrices.Count())
                continue;
            sum += Scaled(boneMatrices[influence.bone], influence.weight);
            total += influence.weight;
        }
        // Negative weights can leave total at or below 0; the vertex is then returned unchanged,
        // just as when no influence is valid.
        if (!(total > 0) || !std::isfinite(total))
            return v;
        // Dividing by total renormalises the weights that survived. Example: 0.5 on bone 0 and 0.5
        // on a missing bone 9 leave total 0.5, so M equals bone matrix 0.
        const Math::Matrix M = Scaled(sum, 1.0f / total);

        // Normals go through the inverse transpose, up to a positive factor: the cofactors of the
        // linear part, negated for a mirroring blend.
        const Math::Vector r1(M.m11, M.m12, M.m13), r2(M.m21, M.m22, M.m23), r3(M.m31, M.m32, M.m33);
        // c1, c2 and c3 are the cofactor rows of the 3×3 part, and dot(r1, c1) is its determinant,
        // which is negative exactly when the blend mirrors.
        const Math::Vector c1 = Math::cross(r2, r3), c2 = Math::cross(r3, r1), c3 = Math::cross(r1, r2);
        Math::Vector normal = c1 * v.normal.x + c2 * v.normal.y + c3 * v.normal.z;
        if (Math::dot(r1, c1) < 0)
            normal = -normal;

        Vertex r;
        r.position = M.TransformPoint(v.position);
        r.normal = NormalizeOr(normal, Math::Vector());
        const Math::Vector tangent = M.TransformVector(v.tangent);
        // The blended tangent is made perpendicular to the new normal; if the normal is zero, the
        // tangent is only normalised.
        r.tangent = r.normal != Math::Vector() ? OrthonormalTangent(r.normal, tangent) : NormalizeOr(tangent, Math::Vector());
        r.texcoord = v.texcoord;
        return r;
    }
}
