#include <gtest/gtest.h>

#include "Core/Math/Quaternion.h"
#include "Renderers/Framing.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

namespace
{
    // A figure as skinned model files arrive: the mesh's node ("Body", scaled and moved, which does not
    // place a skinned mesh) beside a chain of two bones that pose it well away from its bind-time vertices.
    struct Figure
    {
        Ptr<TransformObject, 1> root{new TransformObject(u"Root"_s)};
        Ptr<TransformObject, 1> figure{new TransformObject(u"Figure"_s)};
        Ptr<TransformObject, 1> body{new TransformObject(u"Body"_s)};
        Ptr<TransformObject, 1> hip{new TransformObject(u"Hip"_s)};
        Ptr<TransformObject, 1> leg{new TransformObject(u"Leg"_s)};
        Ptr<Model, 1> model;

        Figure()
        {
            root->AddChild(figure);
            figure->AddChild(body);
            figure->AddChild(hip);
            hip->AddChild(leg);
            figure->transform.position = Vector(0, 0, 4);
            body->transform.position = Vector(10, 0, 0);
            body->transform.scale = Vector(3, 3, 3);
            hip->transform.position = Vector(0, -5, 0);
            leg->transform.position = Vector(2, 0, 0);

            Collections::Array<Vertex> vertices(5);
            vertices[0].position = Vector(0, 0, 0);
            vertices[1].position = Vector(0, 1, 0);
            vertices[2].position = Vector(0, 2, 0);
            vertices[3].position = Vector(0, 0, 1);
            // Used by no triangle: counts nowhere, as in the mesh's own bounds.
            vertices[4].position = Vector(100, 100, 100);
            Collections::Array<Index> triangles(2);
            triangles[0] = Index{0, 1, 2};
            triangles[1] = Index{0, 2, 3};
            Collections::Array<SkinWeight> skin(5);
            for (SkinWeight& s : skin)
                s.influences[0] = {0, 1};
            skin[2].influences[0] = {1, 1};
            skin[3].influences[0] = {0, 0.5f};
            skin[3].influences[1] = {1, 0.5f};
            model = body->AddComponent<Model>();
            model->mesh = Ptr<Mesh, 1>(new Mesh(vertices, triangles, skin));
            model->bones = Collections::Array<Ptr<TransformObject, 0>>(2);
            model->bones[0] = hip;
            model->bones[1] = leg;
            model->boneOffsets = Collections::Array<Math::Matrix>(2);
        }
    };

    void ExpectBox(const BoundingBox& want, const BoundingBox& got, const char* what)
    {
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(want.min[i], got.min[i], 1e-5f) << what << ", min " << i;
            EXPECT_NEAR(want.max[i], got.max[i], 1e-5f) << what << ", max " << i;
        }
    }
}

// The vertices drawn: (0,-5,4), (0,-4,4), (2,-3,4) and halfway between the bones (1,-5,5); the bind-time box
// through the body's matrix would be (10,0,4)..(10,6,7).
TEST(Framing, ASkinnedMeshIsBoundedWhereItsBonesDrawIt)
{
    Figure f;
    const BoundingBox drawn(Vector(0, -5, 4), Vector(2, -3, 5));
    struct Case
    {
        const char* name;
        TransformObject* framed;
    };
    for (const Case& c : {Case{"the whole scene", f.root.Get()}, Case{"the file's node", f.figure.Get()},
                          Case{"the mesh's own node", f.body.Get()}})
        ExpectBox(drawn, DrawnBounds(*c.framed), c.name);

    // Bones that move carry the box with them.
    f.leg->transform.position = Vector(0, 0, -6);
    ExpectBox(BoundingBox(Vector(0, -5, -2), Vector(0, -3, 4)), DrawnBounds(*f.figure), "leg moved");
}

// Without bones, a node's box is its own box through its world matrix, children's boxes nested through their
// transforms, exactly as before.
TEST(Framing, UnskinnedNodesKeepTheirOwnBox)
{
    Figure f;
    f.model->bones = Collections::Array<Ptr<TransformObject, 0>>();
    f.figure->transform.rotation = Math::Quaternion(0.3f, 0.5f, 0.1f);
    f.body->transform.rotation = Math::Quaternion(0.2f, -0.7f, 0);
    for (TransformObject* node : {f.root.Get(), f.figure.Get(), f.body.Get()})
    {
        BoundingBox expected = node->GetBoundingBox();
        expected.Transform(node->LocalToWorld());
        EXPECT_EQ(expected, DrawnBounds(*node)) << node->name.ToUtf8();
    }
}
