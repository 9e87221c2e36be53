/*
 * Tests the abstract viewing layer against stubs that draw nothing: how the scene manager collects
 * models, lights and volumes from the scene graph, how it handles viewers, scenes and shadow maps,
 * and how viewers store their size and build their matrices. StubManager and StubViewer count each
 * hook the base classes call in a shared Calls record, and StubViewer copies the matrices it holds
 * when rendered. Each test builds a Fixture whose manager already has a fresh scene, adds nodes
 * and components through small helpers, calls Update(0), and checks the collected lists and the
 * counts.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;

namespace
{
    // What the abstract layer asks of an implementation, recorded.
    struct Calls
    {
        int prepareFrames = 0;
        int clearResources = 0;
        int renders = 0;
        int clearSelections = 0;
        int destroyed = 0;
        // Four values per OnResize call: the arguments, then the viewer's stored width and height
        // at that moment, which shows whether the base class stored the new size before or after
        // calling it.
        std::vector<int> resizeSeen; // new w, new h, stored w, stored h per OnResize
    };

    class StubViewer : public Viewer
    {
    public:
        StubViewer(SceneManager* manager, Calls& calls) : Viewer(manager), calls(calls) {}
        ~StubViewer() override { calls.destroyed++; }

        // width and height here are the viewer's stored fields, read before the base class updates
        // them.
        void OnResize(int w, int h) override { calls.resizeSeen.insert(calls.resizeSeen.end(), {w, h, width, height}); }
        void Render() override
        {
            calls.renders++;
            // Keeps the matrices as they were at render time, so tests can inspect what the last
            // frame used.
            lastView = view;
            lastProjection = projection;
        }
        bool SetWindow(PresentTarget*) override { return true; }
        void ClearSelection() override
        {
            calls.clearSelections++;
            selected = nullptr;
        }
        bool SetSharedSurface(void*) override { return false; }
        void DrawQuad(Shader*) override {}
        Component* Pick(int, int, Vertex*) override { return nullptr; }

        // All-zero to begin with, so a viewer that was never rendered fails the identity checks
        // instead of passing them.
        Math::Matrix lastView{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Math::Matrix lastProjection{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    private:
        Calls& calls;
    };

    class StubManager : public SceneManager
    {
    public:
        StubManager() : SceneManager(nullptr) {}

        void PrepareFrame() override { calls.prepareFrames++; }
        void ClearResources() override { calls.clearResources++; }
        // Every viewer shares the manager's Calls record, so counts such as renders are totals
        // over all viewers.
        Viewer* CreateViewer() override { return new StubViewer(this, calls); }
        void DrawMesh(Mesh*) override {}
        void* CreateResource(ResourceType, void*) override { return nullptr; }
        void* GetResource(ResourceType, void*) override { return nullptr; }
        bool RemoveResource(void*) override { return false; }

        Calls calls;
    };

    // Vertex 0 keeps its default position; corner can be moved to change the mesh's bounds. With
    // skin, each vertex is fully weighted to bone 0, giving one skin record per vertex.
    Ptr<Mesh, 1> Triangle(bool skin, Math::Vector corner = Math::Vector(1, 0, 0))
    {
        Collections::Array<Vertex> vertices(3);
        vertices[1].position = corner;
        vertices[2].position = Math::Vector(0, 1, 0);
        Collections::Array<Index> triangles(1);
        triangles[0] = Index{0, 1, 2};
        if (!skin)
            return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
        Collections::Array<SkinWeight> weights(3);
        for (int i = 0; i < 3; i++)
            weights[i].influences[0] = {0, 1.0f};
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles), std::move(weights)));
    }

    // A model whose bone list has n entries (bound to node when given) and as many offsets.
    Ptr<Model, 1> MakeModel(bool skin, int bones, const Ptr<TransformObject, 1>& boneNode = nullptr)
    {
        Ptr<Model, 1> model(new Model());
        model->mesh = Triangle(skin);
        model->bones = Collections::Array<Ptr<TransformObject, 0>>(bones);
        model->boneOffsets = Collections::Array<Math::Matrix>(bones);
        // With no boneNode the loop does not run and the bone entries stay empty, though the array
        // still has bones entries.
        for (int i = 0; i < bones && boneNode; i++)
            model->bones[i] = boneNode;
        return model;
    }

    Ptr<TransformObject, 1> Child(TransformObject* parent, const char16_t* name)
    {
        Ptr<TransformObject, 1> node(new TransformObject(String(name)));
        parent->AddChild(node);
        return node;
    }

    Ptr<PointLight, 1> AddLight(TransformObject* node, Color intensity)
    {
        Ptr<PointLight, 1> light(new PointLight());
        light->Intensity = intensity;
        node->AddComponent(light);
        return light;
    }

    struct Fixture
    {
        StubManager manager;
        Ptr<Scene, 1> scene{new Scene()};
        TransformObject* root() { return scene->root.Get(); }

        // The manager starts with the scene already set, so Update collects from it.
        Fixture() { manager.SetScene(scene); }
    };
}

TEST(ViewingLayerCollection, LightsAreCollectedByIntensityAndArea)
{
    // Only exactly zero intensity is left out; a tiny, a negative and a NaN channel each still
    // count as a light.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Color intensity;
        bool collected;
    } cases[] = {
        {Color(0, 0, 0), false},
        {Color(0, 0, 1e-6f), true},
        {Color(-1, 0, 0), true},
        {Color(nan, 0, 0), true},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        Ptr<TransformObject, 1> node = Child(f.root(), u"lamp");
        AddLight(node.Get(), c.intensity);
        f.manager.Update(0);
        // Labels a failing case by the channel that differs between the zero and tiny cases.
        EXPECT_EQ(c.collected ? 1 : 0, f.manager.GetLights().Count()) << c.intensity.b;
    }
}

// Disabling a node removes the components of its descendants too; the volume under sibling d is
// not affected.
TEST(ViewingLayerCollection, DisabledNodesHideTheirWholeSubtree)
{
    Fixture f;
    Ptr<TransformObject, 1> a = Child(f.root(), u"a");
    Ptr<TransformObject, 1> b = Child(a.Get(), u"b");
    Ptr<TransformObject, 1> c = Child(b.Get(), u"c");
    c->AddComponent(MakeModel(false, 0));
    AddLight(c.Get(), Color(1, 1, 1));
    Ptr<TransformObject, 1> d = Child(f.root(), u"d");
    d->AddComponent(Ptr<Component, 1>(new HomogeneousVolume()));

    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetStaticModels().Count());
    EXPECT_EQ(1, f.manager.GetLights().Count());
    EXPECT_EQ(1, f.manager.GetVolumes().Count());

    a->enabled = false;
    f.manager.Update(0);
    EXPECT_EQ(0, f.manager.GetStaticModels().Count());
    EXPECT_EQ(0, f.manager.GetLights().Count());
    EXPECT_EQ(1, f.manager.GetVolumes().Count());

    // A disabled component is skipped but its node's others are not.
    a->enabled = true;
    // Disables one component directly; the node stays enabled, and the model under a is collected
    // again.
    d->GetComponent(0)->enabled = false;
    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetStaticModels().Count());
    EXPECT_EQ(0, f.manager.GetVolumes().Count());
}

// With the root disabled the lists are empty, yet each Update still prepares a frame and renders
// the viewer, so two updates give two of each.
TEST(ViewingLayerCollection, DisabledRootCollectsNothingButViewersStillDraw)
{
    Fixture f;
    f.root()->AddComponent(MakeModel(false, 0));
    Ptr<TransformObject, 1> lamp = Child(f.root(), u"lamp");
    AddLight(lamp.Get(), Color(1, 1, 1));
    Viewer* viewer = f.manager.AddViewer();
    // Sized so the viewer renders; an unsized viewer draws nothing.
    viewer->Resize(8, 8);

    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetStaticModels().Count());
    EXPECT_EQ(1, f.manager.GetLights().Count());

    f.root()->enabled = false;
    f.manager.Update(0);
    EXPECT_EQ(0, f.manager.GetStaticModels().Count());
    EXPECT_EQ(0, f.manager.GetLights().Count());
    EXPECT_EQ(2, f.manager.calls.prepareFrames);
    EXPECT_EQ(2, f.manager.calls.renders);
}

// The area light hangs off the model rather than being a node component, and it is collected only
// while its model is enabled; disabling the model drops both.
TEST(ViewingLayerCollection, AreaLightFollowsItsModelsEnabledFlag)
{
    Fixture f;
    Ptr<TransformObject, 1> node = Child(f.root(), u"panel");
    Ptr<Model, 1> model = MakeModel(false, 0);
    ASSERT_TRUE(node->AddComponent(model));
    Ptr<AreaLight, 1> light(new AreaLight());
    light->Intensity = Color(1, 1, 1);
    ASSERT_TRUE(model->SetAreaLight(light));

    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetLights().Count());

    model->enabled = false;
    f.manager.Update(0);
    EXPECT_EQ(0, f.manager.GetLights().Count());
    EXPECT_EQ(0, f.manager.GetStaticModels().Count());

    model->enabled = true;
    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetLights().Count());
}

// A model is skinned only when its mesh has skin records, it has at least one bone, its offsets
// match its bones and its bones number at most MaxSkinBones; otherwise it is collected as static,
// never in both lists.
TEST(ViewingLayerCollection, OnlyModelsWhoseBonesFitTheirMeshAreSkinned)
{
    Ptr<TransformObject, 1> bone(new TransformObject());
    struct Case
    {
        const char* what;
        bool skin;
        int bones;
        int offsets; // -1: as many as bones
        bool skinned;
    } cases[] = {
        {"no bones, skinned mesh", true, 0, -1, false},
        {"bones and a skin record per vertex", true, 2, -1, true},
        {"bones but no skin records", false, 2, -1, false},
        {"fewer offsets than bones", true, 2, 1, false},
        {"the most bones the block holds", true, MaxSkinBones, -1, true},
        {"more bones than the block holds", true, MaxSkinBones + 1, -1, false},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        Ptr<Model, 1> model = MakeModel(c.skin, c.bones, bone);
        if (c.offsets >= 0)
            model->boneOffsets = Collections::Array<Math::Matrix>(c.offsets);
        f.root()->AddComponent(model);
        f.manager.Update(0);
        EXPECT_EQ(c.skinned ? 1 : 0, f.manager.GetSkinnedModels().Count()) << c.what;
        EXPECT_EQ(c.skinned ? 0 : 1, f.manager.GetStaticModels().Count()) << c.what;
    }
}

// With no scene, Update clears resources once, neither prepares nor renders, and empties the
// shadow maps, even one keyed by null.
TEST(ViewingLayerManager, UpdateWithoutSceneClearsAndDrawsNothing)
{
    StubManager manager;
    Viewer* viewer = manager.AddViewer();
    viewer->Resize(4, 4);
    manager.GetShadowMaps().Insert(nullptr, Ptr<ShadowMap, 1>(new ShadowMap()));
    manager.Update(0);
    EXPECT_EQ(1, manager.calls.clearResources);
    EXPECT_EQ(0, manager.calls.prepareFrames);
    EXPECT_EQ(0, manager.calls.renders);
    EXPECT_EQ(0, manager.GetShadowMaps().Count());
}

// Setting the same scene again keeps selections; a different scene clears the selection of each
// viewer once and does not clear resources.
TEST(ViewingLayerManager, SetSceneClearsSelectionOnlyForAnotherScene)
{
    Fixture f;
    Viewer* a = f.manager.AddViewer();
    Viewer* b = f.manager.AddViewer();
    a->SetSelected(f.root());
    b->SetSelected(f.root());

    f.manager.SetScene(f.scene);
    EXPECT_EQ(0, f.manager.calls.clearSelections);
    EXPECT_EQ(f.root(), a->GetSelected());

    Ptr<Scene, 1> other(new Scene());
    f.manager.SetScene(other);
    EXPECT_EQ(2, f.manager.calls.clearSelections);
    EXPECT_EQ(nullptr, a->GetSelected());
    EXPECT_EQ(nullptr, b->GetSelected());
    EXPECT_EQ(0, f.manager.calls.clearResources);
    EXPECT_EQ(other.Get(), f.manager.GetScene().Get());
}

TEST(ViewingLayerManager, DestroyedViewerIsNoLongerDrawn)
{
    Fixture f;
    Viewer* a = f.manager.AddViewer();
    Viewer* b = f.manager.AddViewer();
    a->Resize(4, 4);
    b->Resize(4, 4);
    // Destroy runs the viewer's destructor and takes it out of the manager's list, so only b is
    // rendered afterwards.
    a->Destroy();
    EXPECT_EQ(1, f.manager.calls.destroyed);
    ASSERT_EQ(1, f.manager.GetViewers().Count());
    EXPECT_EQ(b, f.manager.GetViewers()[0]);
    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.calls.renders);

    // A viewer the manager does not hold is left alone.
    StubViewer stray(&f.manager, f.manager.calls);
    f.manager.RemoveViewer(&stray);
    EXPECT_EQ(1, f.manager.GetViewers().Count());
}

TEST(ViewingLayerViewer, ResizeCallsOnResizeBeforeStoringTheSize)
{
    StubManager manager;
    Viewer* viewer = manager.AddViewer();
    viewer->Resize(320, 200);
    viewer->Resize(800, 600);
    viewer->Resize(0, -5);
    // Read in fours: the first call sees stored 0x0, the second sees 320x200, and (0, -5) reaches
    // OnResize already raised to 1x1 while 800x600 is still stored; so sizes below 1 become 1, and
    // OnResize runs before the size is stored.
    const std::vector<int> expected = {320, 200, 0, 0, 800, 600, 320, 200, 1, 1, 800, 600};
    EXPECT_EQ(expected, manager.calls.resizeSeen);
    EXPECT_EQ(1, viewer->GetWidth());
    EXPECT_EQ(1, viewer->GetHeight());
}

// The matrices stay identity without a camera and with infinite bounds, a NaN or a zero field of
// view; a camera at NaN gives finite matrices that need not be identity.
TEST(ViewingLayerViewer, MatricesAreIdentityWithoutACameraOrWhenTheyCannotBeMade)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        bool camera;
        float fieldOfView;
        Math::Vector farCorner; // of a model's mesh, to make the scene's bounds
        float eyeZ;
    } cases[] = {
        {"no camera", false, 0.78f, Math::Vector(1, 1, 1), -5},
        {"infinite bounds", true, 0.78f, Math::Vector(inf, 1, 1), -5},
        {"NaN field of view", true, nan, Math::Vector(1, 1, 1), -5},
        {"zero field of view", true, 0, Math::Vector(1, 1, 1), -5},
        {"camera at NaN", true, 0.78f, Math::Vector(1, 1, 1), nan},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        Ptr<Model, 1> model = MakeModel(false, 0);
        model->mesh = Triangle(false, c.farCorner);
        f.root()->AddComponent(model);
        Ptr<TransformObject, 1> eye = Child(f.root(), u"eye");
        eye->transform.position = Math::Vector(0, 0, c.eyeZ);
        Ptr<Camera, 1> camera(new Camera());
        camera->FieldOfView = c.fieldOfView;
        eye->AddComponent(camera);

        // The cast holds because this manager's CreateViewer makes only StubViewers.
        auto* viewer = static_cast<StubViewer*>(f.manager.AddViewer());
        viewer->Resize(64, 48);
        if (c.camera)
            viewer->SetCamera(camera.Get());
        ASSERT_NO_THROW(f.manager.Update(0)) << c.what;
        EXPECT_EQ(1, f.manager.calls.renders) << c.what;
        if (std::isnan(c.eyeZ))
        {
            // The node's matrix has no inverse; what reaches the shaders is at least finite.
            for (const Math::Matrix* m : std::initializer_list<const Math::Matrix*>{&viewer->lastView, &viewer->lastProjection, &viewer->GetInverseView(),
                                          &viewer->GetInverseProjection()})
            {
                // Walks all sixteen elements, taking them as contiguous from m11 to m44.
                for (const float* e = &m->m11; e <= &m->m44; e++)
                    EXPECT_TRUE(std::isfinite(*e)) << c.what;
            }
            continue;
        }
        EXPECT_EQ(Math::Matrix(), viewer->lastView) << c.what;
        EXPECT_EQ(Math::Matrix(), viewer->lastProjection) << c.what;
    }
}

TEST(ViewingLayerViewer, CameraGivesFiniteMatricesAndUnsizedViewerDrawsNothing)
{
    Fixture f;
    f.root()->AddComponent(MakeModel(false, 0));
    Ptr<TransformObject, 1> eye = Child(f.root(), u"eye");
    eye->transform.position = Math::Vector(0, 0, -5);
    Ptr<Camera, 1> camera(new Camera());
    eye->AddComponent(camera);

    auto* unsized = static_cast<StubViewer*>(f.manager.AddViewer());
    unsized->SetCamera(camera.Get());
    // Without a Resize the viewer is not rendered at all.
    f.manager.Update(0);
    EXPECT_EQ(0, f.manager.calls.renders);

    unsized->Resize(64, 32);
    f.manager.Update(0);
    ASSERT_EQ(1, f.manager.calls.renders);
    // The view moves the eye to the origin; the projection keeps the 2:1 aspect.
    EXPECT_FLOAT_EQ(5.0f, unsized->lastView.m43);
    EXPECT_NEAR(unsized->lastProjection.m22 / unsized->lastProjection.m11, 2.0f, 1e-5f);
    // The view times its inverse should be identity; the diagonal and translation entries are
    // sampled.
    const Math::Matrix identity = unsized->GetView() * unsized->GetInverseView();
    EXPECT_NEAR(1.0f, identity.m11, 1e-5f);
    EXPECT_NEAR(0.0f, identity.m41, 1e-5f);
}

// A light's shadow map survives while the light exists, even disabled, and is dropped by the
// Update after the light has been removed and released.
TEST(ViewingLayerManager, ShadowMapOfALightThatDiedIsDropped)
{
    Fixture f;
    Ptr<TransformObject, 1> node = Child(f.root(), u"lamp");
    Ptr<PointLight, 1> light = AddLight(node.Get(), Color(1, 1, 1));
    f.manager.Update(0);
    ASSERT_EQ(1, f.manager.GetLights().Count());
    f.manager.GetShadowMaps().Insert(light.Get(), Ptr<ShadowMap, 1>(new ShadowMap()));

    // Still alive, merely disabled: the map stays.
    light->enabled = false;
    f.manager.Update(0);
    EXPECT_EQ(1, f.manager.GetShadowMaps().Count());

    node->RemoveComponent(light.Get());
    // Releases the test's own reference after the node has let go of the light.
    light = nullptr;
    f.manager.Update(0);
    EXPECT_EQ(0, f.manager.GetShadowMaps().Count());
}
