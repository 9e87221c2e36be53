/*
 * Builds small meshes for tests: a soup of separate flat-shaded triangles from a corner list, a UV
 * sphere, and a square floor. Each mesh is built by filling vertex and index arrays and moving
 * them into a new Mesh. MakeModel wraps a mesh in a fresh Model. AddRecord appends a world-space
 * record of a model to a list and then builds that record's world geometry.
 */
#include "Support/Geometry.h"

#include <cmath>

namespace Olvren::Testing
{
    using Math::Vector;
    using Scenes::Index;
    using Scenes::Vertex;

    Ptr<Scenes::Mesh, 1> TriangleSoup(const std::vector<Vector>& corners)
    {
        // Corners past the last full multiple of three are ignored; for example, 7 corners give 2
        // triangles.
        int32_t n = int32_t(corners.size() / 3);
        Collections::Array<Vertex> vertices(3 * n);
        Collections::Array<Index> triangles(n);
        for (int32_t t = 0; t < n; t++)
        {
            const Vector& p0 = corners[3 * t];
            const Vector& p1 = corners[3 * t + 1];
            const Vector& p2 = corners[3 * t + 2];
            Vector normal = Math::cross(p1 - p0, p2 - p0);
            float length = normal.Length();
            // A zero-area or non-finite cross product falls back to +z, so every vertex still
            // carries a unit normal.
            normal = length > 0 && std::isfinite(length) ? normal / length : Vector(0, 0, 1);
            for (int k = 0; k < 3; k++)
                vertices[3 * t + k] = Vertex(corners[3 * t + k], normal, Vector(1, 0, 0), Math::Vector2(0, 0));
            // Each triangle indexes only its own three vertices, so no vertex is shared between
            // triangles.
            triangles[t] = Index{3 * t, 3 * t + 1, 3 * t + 2};
        }
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    Ptr<Scenes::Mesh, 1> Sphere(int32_t rings, int32_t segments)
    {
        const float pi = 3.14159265358979f;
        // Each ring holds segments + 1 vertices because the seam column repeats s=0 with u=1; for
        // example, 16 rings and 32 segments give 17*33=561 vertices and 1024 triangles.
        Collections::Array<Vertex> vertices((rings + 1) * (segments + 1));
        for (int32_t r = 0; r <= rings; r++)
        {
            float theta = pi * float(r) / float(rings);
            for (int32_t s = 0; s <= segments; s++)
            {
                float phi = 2 * pi * float(s) / float(segments);
                // On a unit sphere the position equals the normal; y is the pole axis, with
                // theta=0 at +y.
                Vector n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
                Vector tangent(-std::sin(phi), 0, std::cos(phi));
                vertices[r * (segments + 1) + s] =
                    Vertex(n, n, tangent, Math::Vector2(float(s) / float(segments), float(r) / float(rings)));
            }
        }
        Collections::Array<Index> triangles(2 * rings * segments);
        int32_t k = 0;
        for (int32_t r = 0; r < rings; r++)
        {
            for (int32_t s = 0; s < segments; s++)
            {
                // a and b are neighbouring columns on ring r, and c and d are the same columns on
                // ring r+1; the quad they form is split into two triangles.
                int32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
                // Wound so that cross(p1 - p0, p2 - p0) points outwards.
                triangles[k++] = Index{a, b, c};
                triangles[k++] = Index{b, d, c};
            }
        }
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    Ptr<Scenes::Mesh, 1> Floor()
    {
        Collections::Array<Vertex> vertices(4);
        const Vector up(0, 1, 0), tangent(1, 0, 0);
        vertices[0] = Vertex(Vector(-1, 0, -1), up, tangent, Math::Vector2(0, 0));
        vertices[1] = Vertex(Vector(1, 0, -1), up, tangent, Math::Vector2(1, 0));
        vertices[2] = Vertex(Vector(1, 0, 1), up, tangent, Math::Vector2(1, 1));
        vertices[3] = Vertex(Vector(-1, 0, 1), up, tangent, Math::Vector2(0, 1));
        Collections::Array<Index> triangles(2);
        // Wound so that cross(p1 - p0, p2 - p0) points up.
        triangles[0] = Index{0, 2, 1};
        triangles[1] = Index{0, 3, 2};
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    Ptr<Scenes::Model, 1> MakeModel(Ptr<Scenes::Mesh, 1> mesh)
    {
        Ptr<Scenes::Model, 1> model(new Scenes::Model());
        model->mesh = mesh;
        return model;
    }

    void AddRecord(Collections::List<Scenes::Transformed<Scenes::Model>>& records, Scenes::Model* model,
                   const Math::Transform& world)
    {
        records.Add(Scenes::Transformed<Scenes::Model>(model, world));
        // World geometry is built on the element already stored in the list, not on the temporary
        // passed to Add.
        records[records.Count() - 1].BuildWorldGeometry();
    }
}
