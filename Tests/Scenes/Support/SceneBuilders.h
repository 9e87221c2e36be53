/*
 * Builds small meshes and models for scene tests and compares vectors within a tolerance. MakeMesh
 * copies each test vertex's position and texcoord into a vertex array and the index list into an
 * index array, then wraps a new Mesh. MakeUnitTriangle builds on MakeMesh and then writes normals
 * and tangents through the mesh's own vertex buffer. MakeModel attaches a mesh to a fresh Model.
 */
#pragma once

#include <cmath>
#include <initializer_list>
#include <limits>

#include <gtest/gtest.h>

#include "Core/Collections/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Tests
{
    // Carries only position and texcoord; normal and tangent are left to Vertex's own
    // initialisation unless a caller sets them afterwards, as MakeUnitTriangle does.
    struct TestVertex
    {
        Math::Vector position;
        Math::Vector2 texcoord;
    };

    inline Ptr<Scenes::Mesh, 1> MakeMesh(std::initializer_list<TestVertex> vertices, std::initializer_list<Scenes::Index> triangles)
    {
        // The array is sized from the list first and filled by a running index, because the
        // range-for over an initializer_list gives no position.
        Collections::Array<Scenes::Vertex> v(static_cast<int32_t>(vertices.size()));
        int32_t i = 0;
        for (const TestVertex& tv : vertices)
        {
            v[i].position = tv.position;
            v[i].texcoord = tv.texcoord;
            i++;
        }
        Collections::Array<Scenes::Index> t(triangles.begin(), triangles.end());
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(v, t));
    }

    // The triangle (0,0,0), (1,0,0), (0,1,0) with normals +z and tangents +x.
    inline Ptr<Scenes::Mesh, 1> MakeUnitTriangle()
    {
        // Normals and tangents are written after construction because TestVertex has no fields for
        // them; +z is normal to the z = 0 plane and +x is the direction in which u grows.
        Ptr<Scenes::Mesh, 1> mesh = MakeMesh({{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{0, 1, 0}, {0, 1}}}, {{0, 1, 2}});
        for (Scenes::Vertex& v : mesh->GetVertexBuffer())
        {
            v.normal = Math::Vector(0, 0, 1);
            v.tangent = Math::Vector(1, 0, 0);
        }
        return mesh;
    }

    inline Ptr<Scenes::Model, 1> MakeModel(const Ptr<Scenes::Mesh, 1>& mesh)
    {
        Ptr<Scenes::Model, 1> model(new Scenes::Model());
        model->mesh = mesh;
        return model;
    }

    inline bool IsFinite(const Math::Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

    // Each axis is checked separately, so a failure reports which component is off.
    inline void ExpectNear(const Math::Vector& expected, const Math::Vector& actual, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance);
        EXPECT_NEAR(expected.y, actual.y, tolerance);
        EXPECT_NEAR(expected.z, actual.z, tolerance);
    }
}
