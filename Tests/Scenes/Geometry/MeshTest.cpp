/*
 * Checks Mesh construction, Patch and SkinVertex. Construction takes the caller's vertex and
 * triangle arrays over, bounds only the vertices that triangles use, and refuses bad indices or a
 * skin array whose length differs from the vertex count. Patch recomputes normals and tangents in
 * the vertex buffer. SkinVertex blends bone matrices for one vertex. Meshes come either straight
 * from the constructor or from the Tests::MakeMesh and MakeUnitTriangle helpers, and the tests
 * then read the buffers back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Collections/Array.h"
#include "Core/Math/Matrix.h"
#include "Scenes/Geometry/Mesh.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;
using Math::Vector2;

namespace
{
    // A frame is accepted when normal and tangent each have length 1 within 1e-5 and their dot
    // product is 0 within 1e-5.
    void ExpectUnitFrame(const Vertex& v)
    {
        EXPECT_NEAR(1.0f, v.normal.Length(), 1e-5f);
        EXPECT_NEAR(1.0f, v.tangent.Length(), 1e-5f);
        EXPECT_NEAR(0.0f, Math::dot(v.normal, v.tangent), 1e-5f);
    }
}

TEST(Mesh, TakesArraysOverAndBoundsOnlyUsedVertices)
{
    Collections::Array<Vertex> vertices(4);
    vertices[0].position = Vector(0, 0, 0);
    vertices[1].position = Vector(1, 2, 0);
    vertices[2].position = Vector(0, 1, -1);
    vertices[3].position = Vector(100, 100, 100);
    Collections::Array<Index> triangles(1);
    triangles[0] = Index{0, 1, 2};
    // The constructor empties the caller's arrays on success, so the counts of 0 checked next show
    // the data moved into the mesh.
    Mesh mesh(vertices, triangles);
    EXPECT_EQ(0, vertices.Count());
    EXPECT_EQ(0, triangles.Count());
    EXPECT_EQ(4, mesh.VertexCount());
    EXPECT_EQ(1, mesh.TriangleCount());
    EXPECT_FALSE(mesh.IsSkinned());
    // Vertex 3 at (100,100,100) belongs to no triangle, so the box spans only vertices 0 to 2: min
    // (0,0,-1), max (1,2,0).
    EXPECT_EQ(BoundingBox(Vector(0, 0, -1), Vector(1, 2, 0)), mesh.GetBoundingBox());
}

TEST(Mesh, BoundsLeaveOutCornersThatAreNotANumberWhereverTheyAre)
{
    const float nan = std::nanf("");
    // The broken corner first, in the middle, last; one coordinate or all; every corner broken.
    struct Case
    {
        int broken;
        Vector at;
        bool all;
    } cases[] = {
        {0, Vector(nan, nan, nan), false}, {0, Vector(0, nan, 0), false}, {4, Vector(nan, 0, 0), false},
        {5, Vector(nan, nan, nan), false}, {0, Vector(nan, nan, nan), true},
    };
    for (const Case& c : cases)
    {
        Collections::Array<Vertex> vertices(6);
        // Corners 3 to 5 lie inside the box of corners 0 to 2, and corner 3 repeats corner 0.
        // Dropping any single corner therefore leaves the box at (0,0,-1) to (1,2,0).
        const Vector corners[] = {Vector(0, 0, 0), Vector(1, 2, 0), Vector(0, 1, -1), Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)};
        for (int32_t i = 0; i < 6; i++)
            vertices[i].position = c.all || i == c.broken ? c.at : corners[i];
        Collections::Array<Index> triangles(2);
        triangles[0] = Index{0, 1, 2};
        triangles[1] = Index{3, 4, 5};
        Mesh mesh(vertices, triangles);
        if (c.all)
            EXPECT_EQ(BoundingBox::Empty, mesh.GetBoundingBox());
        else
            EXPECT_EQ(BoundingBox(Vector(0, 0, -1), Vector(1, 2, 0)), mesh.GetBoundingBox()) << c.broken;
    }
}

TEST(Mesh, WithoutTrianglesHasEmptyBounds)
{
    // Three vertices but no triangle: no vertex is used, so the box is empty.
    Mesh mesh(Collections::Array<Vertex>(3), Collections::Array<Index>());
    EXPECT_EQ(BoundingBox::Empty, mesh.GetBoundingBox());
}

TEST(Mesh, RefusesIndicesOutsideTheVertices)
{
    struct Case
    {
        Index triangle;
        int32_t skinCount;
        const char* message;
    };
    // With 3 vertices, index 3, -1 and 2147483647 are all out of range. A skin array of 2 entries
    // does not match the 3 vertices. Each message is expected at the very start of what().
    const Case cases[] = {
        {{0, 1, 3}, 0, "索引越界"},
        {{-1, 1, 2}, 0, "索引越界"},
        {{0, 2147483647, 2}, 0, "索引越界"},
        {{0, 1, 2}, 2, "参数无效"},
    };
    for (const Case& c : cases)
    {
        Collections::Array<Vertex> vertices(3);
        Collections::Array<Index> triangles(1);
        triangles[0] = c.triangle;
        Collections::Array<SkinWeight> skin(c.skinCount);
        try
        {
            Mesh mesh(vertices, triangles, skin);
            // The constructor reaching this line means the bad input was accepted.
            ADD_FAILURE() << "accepted " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(0u, std::string(e.what()).find(c.message)) << e.what();
        }
        // A refused mesh leaves the caller's arrays alone.
        EXPECT_EQ(3, vertices.Count());
        EXPECT_EQ(1, triangles.Count());
    }
}

TEST(Mesh, PatchRefusesTrianglesEditedOutsideTheVertices)
{
    // The triangle buffer can be edited in place after construction; recomputing normals over a
    // triangle that names a vertex beyond the buffer must refuse instead of writing past its end.
    const Index edits[] = {{0, 1, 3}, {-1, 1, 2}, {0, 2147483647, 2}};
    for (const Index& edit : edits)
    {
        // Normals alone, tangents alone and both each have to check the indices.
        for (int32_t flags : {int32_t(MESH_PATCH_NORMALS), int32_t(MESH_PATCH_TANGENTS), int32_t(MESH_PATCH_ALL)})
        {
            Ptr<Mesh, 1> mesh = Tests::MakeUnitTriangle();
            // GetTriangleBuffer hands out a writable element, so the bad index slips in after
            // construction has already validated the triangles.
            mesh->GetTriangleBuffer()[0] = edit;
            try
            {
                mesh->Patch(flags);
                ADD_FAILURE() << "patched through an index outside the vertices";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("索引越界")) << e.what();
            }
            // Nothing was recomputed.
            Tests::ExpectNear(Vector(0, 0, 1), mesh->GetVertexBuffer()[0].normal);
            Tests::ExpectNear(Vector(1, 0, 0), mesh->GetVertexBuffer()[0].tangent);
        }
    }
}

TEST(Mesh, PatchNormalsAreAngleWeightedFaceNormals)
{
    // Two triangles of a unit square in the xy plane, a vertex no triangle uses, and a triangle
    // with a zero-length edge that must not spoil its neighbours.
    Ptr<Mesh, 1> mesh = Tests::MakeMesh({{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 1, 0}, {}}, {{1, 1, 0}, {}}, {{5, 5, 5}, {}}},
                                        {{0, 1, 2}, {1, 3, 2}, {0, 0, 1}});
    // The unused vertex gets a junk normal, so the check below shows that Patch resets vertices no
    // triangle touches to zero.
    mesh->GetVertexBuffer()[4].normal = Vector(3, 3, 3);
    mesh->Patch(MESH_PATCH_NORMALS);
    for (int i = 0; i < 4; i++)
        Tests::ExpectNear(Vector(0, 0, 1), mesh->GetVertexBuffer()[i].normal);
    EXPECT_EQ(Vector(), mesh->GetVertexBuffer()[4].normal);

    // A corner shared by two faces weighs each by its angle there: 90° for the +z face, 45° for
    // the +y face.
    Ptr<Mesh, 1> tent = Tests::MakeMesh({{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 1, 0}, {}}, {{1, 0, 1}, {}}}, {{0, 1, 2}, {0, 3, 1}});
    tent->Patch(MESH_PATCH_NORMALS);
    Tests::ExpectNear(Vector(0, 1, 2).Normalize(), tent->GetVertexBuffer()[0].normal);
    Tests::ExpectNear(Vector(0, 0, 1), tent->GetVertexBuffer()[2].normal);
    Tests::ExpectNear(Vector(0, 1, 0), tent->GetVertexBuffer()[3].normal);
}

TEST(Mesh, PatchTangentsFollowIncreasingU)
{
    struct Case
    {
        const char* name;
        Vector2 uv[3];
        Vector tangent;
    };
    // The vertex positions run along x (vertex 1) and y (vertex 2). The tangent follows whichever
    // edge has u increasing: vertex 2 in "u along y", and -x in the mirrored case, where u falls
    // along x.
    const Case cases[] = {
        {"u along x", {{0, 0}, {1, 0}, {0, 1}}, Vector(1, 0, 0)},
        {"u along y", {{0, 0}, {0, 1}, {1, 0}}, Vector(0, 1, 0)},
        {"mirrored u", {{1, 0}, {0, 0}, {1, 1}}, Vector(-1, 0, 0)},
        // v constant: no direction from the coordinates, so the normal picks one.
        {"flat v", {{0, 0.5f}, {1, 0.5f}, {0, 0.5f}}, Math::cross(Vector(0, 0, 1), Vector(1, 0, 0))},
    };
    for (const Case& c : cases)
    {
        Ptr<Mesh, 1> mesh = Tests::MakeMesh({{{0, 0, 0}, c.uv[0]}, {{1, 0, 0}, c.uv[1]}, {{0, 1, 0}, c.uv[2]}}, {{0, 1, 2}});
        mesh->Patch(MESH_PATCH_ALL);
        for (const Vertex& v : mesh->GetVertexBuffer())
        {
            SCOPED_TRACE(c.name);
            Tests::ExpectNear(Vector(0, 0, 1), v.normal);
            Tests::ExpectNear(c.tangent, v.tangent);
        }
    }
}

TEST(Mesh, PatchGivesOrthonormalFramesOnCurvedSurfaces)
{
    // A bent strip: the tangents from the texture coordinates are not perpendicular to the
    // averaged normals until they are made so.
    Ptr<Mesh, 1> mesh = Tests::MakeMesh({{{0, 0, 0}, {0, 0}}, {{1, 0, 0.2f}, {1, 0}}, {{0, 1, 0.5f}, {0, 1}}, {{1, 1, 1.5f}, {1, 1}},
                                         {{2, 0, 1}, {2, 0.3f}}, {{2, 1, 0}, {2, 1}}},
                                        {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}, {4, 5, 3}});
    mesh->Patch(MESH_PATCH_ALL);
    for (const Vertex& v : mesh->GetVertexBuffer())
        ExpectUnitFrame(v);

    // Tangents alone keep the normals the mesh brought.
    for (Vertex& v : mesh->GetVertexBuffer())
        v.normal = Vector(0, 0.6f, 0.8f);
    mesh->Patch(MESH_PATCH_TANGENTS);
    for (const Vertex& v : mesh->GetVertexBuffer())
    {
        EXPECT_EQ(Vector(0, 0.6f, 0.8f), v.normal);
        ExpectUnitFrame(v);
    }
}

TEST(Mesh, SkinVertexBlendsBoneMatrices)
{
    // Bones 0 and 1 translate, bone 2 stretches x by 2, and bone 3 mirrors x.
    Collections::Array<Math::Matrix> bones(4);
    bones[0] = Math::Matrix::CreateTranslation(1, 0, 0);
    bones[1] = Math::Matrix::CreateTranslation(0, 2, 0);
    bones[2] = Math::Matrix::CreateScale(2, 1, 1);
    bones[3] = Math::Matrix::CreateScale(-1, 1, 1);

    struct Case
    {
        const char* name;
        SkinWeight skin;
        Vector normal;
        Vector position;
        Vector skinnedNormal;
    };
    const float r = std::sqrt(0.5f);
    // The source position is (1,1,1). "two bones": 0.5·(2,1,1) + 0.5·(1,3,1) = (1.5,2,1). "missing
    // bones" and "weights below one" land where the valid bones alone would land with their
    // weights scaled to sum to 1. "non-uniform scale": the normal (r,r,0) becomes proportional to
    // (0.5r, r, 0), that is (1,2,0).
    const Case cases[] = {
        {"one bone", {{{0, 1}, {0, 0}, {0, 0}, {0, 0}}}, Vector(0, 0, 1), Vector(2, 1, 1), Vector(0, 0, 1)},
        {"two bones", {{{0, 0.5f}, {1, 0.5f}, {0, 0}, {0, 0}}}, Vector(0, 0, 1), Vector(1.5f, 2, 1), Vector(0, 0, 1)},
        {"no weights", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, Vector(0, 0, 1), Vector(1, 1, 1), Vector(0, 0, 1)},
        {"missing bones", {{{7, 0.5f}, {-1, 0.25f}, {0, 0.25f}, {0, 0}}}, Vector(0, 0, 1), Vector(2, 1, 1), Vector(0, 0, 1)},
        {"weights below one", {{{0, 0.3f}, {1, 0.3f}, {0, 0}, {0, 0}}}, Vector(0, 0, 1), Vector(1.5f, 2, 1), Vector(0, 0, 1)},
        {"non-uniform scale", {{{2, 1}, {0, 0}, {0, 0}, {0, 0}}}, Vector(r, r, 0), Vector(2, 1, 1), Vector(1, 2, 0).Normalize()},
        {"mirror", {{{3, 1}, {0, 0}, {0, 0}, {0, 0}}}, Vector(1, 0, 0), Vector(-1, 1, 1), Vector(-1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Collections::Array<Vertex> vertices(1);
        vertices[0].position = Vector(1, 1, 1);
        vertices[0].normal = c.normal;
        // Any tangent perpendicular to the normal will do. Cross with +y gives one, and +x is the
        // fallback when the normal is parallel to y.
        vertices[0].tangent = Math::cross(c.normal, Vector(0, 1, 0)).Length() > 0 ? Math::cross(c.normal, Vector(0, 1, 0))
                                                                                   : Vector(1, 0, 0);
        vertices[0].texcoord = Vector2(0.25f, 0.75f);
        Collections::Array<Index> triangles(1);
        // One skin entry for one vertex; a different count would be refused, as in the earlier
        // test.
        Collections::Array<SkinWeight> skin(1);
        skin[0] = c.skin;
        Mesh mesh(vertices, triangles, skin);
        Vertex v = mesh.SkinVertex(bones, 0);
        Tests::ExpectNear(c.position, v.position);
        Tests::ExpectNear(c.skinnedNormal, v.normal);
        ExpectUnitFrame(v);
        EXPECT_EQ(Vector2(0.25f, 0.75f), v.texcoord);
    }
}

TEST(Mesh, SkinVertexChecksTheVertexIndex)
{
    Mesh mesh(Collections::Array<Vertex>(2), Collections::Array<Index>());
    Collections::Array<Math::Matrix> bones(1);
    // The valid indices are 0 and 1. The index 2 one past the end and -1 both throw.
    EXPECT_THROW(mesh.SkinVertex(bones, 2), std::runtime_error);
    EXPECT_THROW(mesh.SkinVertex(bones, -1), std::runtime_error);
    // Vertex 1 is in range, and its zero default position skins to zero.
    EXPECT_EQ(Vector(), mesh.SkinVertex(bones, 1).position);
}
