/*
 * Checks how an AreaLight is tied to a Model. Model::SetAreaLight binds the pair both ways and
 * places the light on the model's TransformObject. The link then follows the model as it moves
 * between nodes, is detached or is destroyed, and removing or replacing the light clears both
 * sides. Transformed<Model> records register with the light once BuildWorldGeometry runs. The
 * light's record pointer must track the record's current address through moves and copies and be
 * cleared when the record dies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Collections/List.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

namespace
{
    Ptr<TransformObject, 1> Node() { return Ptr<TransformObject, 1>(new TransformObject()); }
    Ptr<AreaLight, 1> NewLight() { return Ptr<AreaLight, 1>(new AreaLight()); }

    // Scans the node's components by pointer identity, to see which node ends up holding a light
    // after it moves.
    bool Holds(const TransformObject& node, const Component* c)
    {
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            if (node.GetComponent(i).Get() == c)
                return true;
        }
        return false;
    }
}

TEST(ModelAreaLight, NewModelDefaults)
{
    Model model;
    EXPECT_TRUE(model.Smooth);
    EXPECT_FALSE(model.ReverseOrientation);
    EXPECT_FALSE(model.mesh);
    EXPECT_FALSE(model.material);
    EXPECT_FALSE(model.GetAreaLight());
    EXPECT_EQ(0, model.BoneCount());
    EXPECT_EQ(0, model.boneOffsets.Count());
    EXPECT_TRUE(model.enabled);
    // A model not on any node has no transform object, and with no mesh its bounds are empty.
    EXPECT_EQ(nullptr, model.GetTransformObject());
    EXPECT_EQ(BoundingBox::Empty, model.GetBoundingBox());
}

TEST(ModelAreaLight, SetAreaLightBindsAndAttaches)
{
    Ptr<TransformObject, 1> node = Node();
    Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeUnitTriangle());
    Ptr<AreaLight, 1> light = NewLight();

    // A light cannot go on a node by itself.
    EXPECT_FALSE(node->AddComponent(light));

    ASSERT_TRUE(node->AddComponent(model));
    // The model is on the node first. SetAreaLight then adds the light as the node's second
    // component and sets both back-links.
    EXPECT_TRUE(model->SetAreaLight(light));
    EXPECT_EQ(light.Get(), model->GetAreaLight().Get());
    EXPECT_EQ(model.Get(), light->GetModel());
    EXPECT_EQ(node.Get(), light->GetTransformObject());
    EXPECT_EQ(2, node->ComponentCount());

    // The same light again changes nothing.
    EXPECT_TRUE(model->SetAreaLight(light));
    EXPECT_EQ(2, node->ComponentCount());

    // Releasing the light takes it off the node.
    EXPECT_TRUE(model->SetAreaLight(Ptr<AreaLight, 1>()));
    EXPECT_FALSE(model->GetAreaLight());
    EXPECT_EQ(nullptr, light->GetModel());
    EXPECT_EQ(nullptr, light->GetTransformObject());
    EXPECT_EQ(1, node->ComponentCount());
}

TEST(ModelAreaLight, LightMovesBetweenModels)
{
    Ptr<TransformObject, 1> a = Node(), b = Node();
    Ptr<Model, 1> first = Tests::MakeModel(Tests::MakeUnitTriangle()), second = Tests::MakeModel(Tests::MakeUnitTriangle());
    a->AddComponent(first);
    b->AddComponent(second);
    Ptr<AreaLight, 1> light = NewLight();
    ASSERT_TRUE(first->SetAreaLight(light));
    // Binding to a second model takes the light from the first: the first model forgets it and
    // node a no longer holds it.
    ASSERT_TRUE(second->SetAreaLight(light));
    EXPECT_FALSE(first->GetAreaLight());
    EXPECT_FALSE(Holds(*a, light.Get()));
    EXPECT_TRUE(Holds(*b, light.Get()));
    EXPECT_EQ(second.Get(), light->GetModel());
}

TEST(ModelAreaLight, RemovingTheLightUnbindsTheModel)
{
    Ptr<TransformObject, 1> node = Node();
    Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeUnitTriangle());
    node->AddComponent(model);
    Ptr<AreaLight, 1> light = NewLight();
    model->SetAreaLight(light);
    // Removing the light on the node's side must also clear the model's link.
    EXPECT_TRUE(node->RemoveComponent(light.Get()));
    EXPECT_FALSE(model->GetAreaLight());
    EXPECT_EQ(nullptr, light->GetModel());
}

TEST(ModelAreaLight, LightTravelsWithItsModel)
{
    Ptr<TransformObject, 1> a = Node(), b = Node();
    Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeUnitTriangle());
    Ptr<AreaLight, 1> light = NewLight();
    // A light set before the model is placed follows it onto its node.
    ASSERT_TRUE(model->SetAreaLight(light));
    EXPECT_EQ(nullptr, light->GetTransformObject());
    ASSERT_TRUE(a->AddComponent(model));
    EXPECT_TRUE(Holds(*a, light.Get()));

    // Adding the model to b moves it off a, so a is left with no components, and the light comes
    // along with it.
    ASSERT_TRUE(b->AddComponent(model));
    EXPECT_EQ(0, a->ComponentCount());
    EXPECT_TRUE(Holds(*b, model.Get()));
    EXPECT_TRUE(Holds(*b, light.Get()));
    EXPECT_EQ(light.Get(), model->GetAreaLight().Get());
    EXPECT_EQ(model.Get(), light->GetModel());

    // Detached, the model keeps its light, and gives it to its next node.
    ASSERT_TRUE(model->Detach());
    EXPECT_EQ(0, b->ComponentCount());
    EXPECT_EQ(light.Get(), model->GetAreaLight().Get());
    ASSERT_TRUE(a->AddComponent(model));
    EXPECT_TRUE(Holds(*a, light.Get()));
}

TEST(ModelAreaLight, DestroyedModelLeavesNoLinkBehind)
{
    // The light outlives the node and the model created in the inner scope; their destruction must
    // clear its back-links.
    Ptr<AreaLight, 1> light = NewLight();
    {
        Ptr<TransformObject, 1> node = Node();
        Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeUnitTriangle());
        node->AddComponent(model);
        model->SetAreaLight(light);
    }
    EXPECT_EQ(nullptr, light->GetModel());
    EXPECT_EQ(nullptr, light->GetTransformObject());
}

TEST(ModelAreaLight, RecordsLinkTheLightWhileTheyLive)
{
    Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeUnitTriangle());
    Ptr<AreaLight, 1> light = NewLight();
    model->SetAreaLight(light);
    {
        // Capacity 8 is larger than the single record, so moving into an array of its own size has
        // to relocate the record.
        Collections::List<Transformed<Model>> records(8);
        records.Add(Transformed<Model>(model.Get(), Math::Transform(Vector(), Math::Quaternion(), Vector(2, 2, 2))));
        // Building the world geometry registers the record with the light. With scale 2 the
        // expected total world area is 2.
        records[0].BuildWorldGeometry();
        EXPECT_EQ(&records[0], light->GetRecord());
        EXPECT_FLOAT_EQ(2, records[0].totalArea);
        ASSERT_EQ(2, records[0].areaCdf.Count());

        // Taken over into a block of its own size, the record moves and the light follows.
        Collections::Array<Transformed<Model>> taken = records.MoveTo();
        EXPECT_EQ(&taken[0], light->GetRecord());
        {
            // A copy must not take over the link: while it lives and after it is destroyed, the
            // light still points at taken[0].
            Transformed<Model> copy = taken[0];
            EXPECT_EQ(&taken[0], light->GetRecord());
        }
        EXPECT_EQ(&taken[0], light->GetRecord());
    }
    // Both containers are gone, so the light must hold no record.
    EXPECT_EQ(nullptr, light->GetRecord());

    // A disabled light gets no area tables.
    light->enabled = false;
    // Built after the light is disabled, so this record is expected to get an empty CDF and zero
    // area.
    Transformed<Model> record(model.Get(), Math::Transform());
    record.BuildWorldGeometry();
    EXPECT_EQ(0, record.areaCdf.Count());
    EXPECT_EQ(0.0f, record.totalArea);
}
