/*
 * Exercises the scene graph: TransformObject nodes linked as parents and children, components
 * attached to nodes, and the Scene that holds a root node. Probe components and HookedNode nodes
 * append each call they receive to a shared Journal, so tests can compare the exact order of
 * attach, detach and update calls and count destructions; the Journal must outlive them. Tests
 * hold nodes and components through Ptr<..., 1> handles. Releasing a handle, at the end of a scope
 * or by assigning nullptr, shows what the graph keeps alive and which links it clears.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Component.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

namespace
{
    // Records the calls a component receives, in order, with the owner it had at that moment.
    struct Journal
    {
        std::vector<std::string> calls;
        int destroyed = 0;
    };

    class Probe : public Component
    {
    public:
        // allowDetach is what CanDetach returns; false pins the probe to its node.
        explicit Probe(Journal* journal, const char* name = "c", bool allowDetach = true)
            : journal(journal), name(name), allowDetach(allowDetach)
        {
        }
        ~Probe() override { journal->destroyed++; }

        void OnAttach(TransformObject* target) override
        {
            // Records whether the owner was already set to target when OnAttach ran.
            journal->calls.push_back(std::string("attach ") + name + (GetTransformObject() == target ? " owned" : " unowned"));
        }
        bool CanDetach(TransformObject*) override { return allowDetach; }
        void OnDetach(TransformObject*) override
        {
            // Records whether the probe still had an owner when OnDetach ran.
            journal->calls.push_back(std::string("detach ") + name + (GetTransformObject() ? " owned" : " unowned"));
        }
        // The time is logged truncated to an int, so Update(7) logs 7.
        void Update(float time) override { journal->calls.push_back(std::string("update ") + name + " " + std::to_string(int(time))); }

        Journal* journal;
        const char* name;
        bool allowDetach;
    };

    class HookedNode : public TransformObject
    {
    public:
        HookedNode(Journal* journal, const char* name) : TransformObject(String(name)), journal(journal), label(name) {}

    protected:
        // label must point at text that outlives the node; the tests pass string literals.
        void OnUpdate(float) override { journal->calls.push_back(std::string("node ") + label); }

    private:
        Journal* journal;
        const char* label;
    };

    // Returns a new parentless node held by the Ptr; the default name is the one NewNodesAndScenes
    // expects.
    Ptr<TransformObject, 1> Node(const char16_t* name = u"Object") { return Ptr<TransformObject, 1>(new TransformObject(String(name))); }

    // Compares element by element within 1e-5 and names the failing element's index, 0 to 15 in
    // row order.
    void ExpectMatrixNear(const Math::Matrix& a, const Math::Matrix& b)
    {
        const float ea[16] = {a.m11, a.m12, a.m13, a.m14, a.m21, a.m22, a.m23, a.m24, a.m31, a.m32, a.m33, a.m34, a.m41, a.m42, a.m43, a.m44};
        const float eb[16] = {b.m11, b.m12, b.m13, b.m14, b.m21, b.m22, b.m23, b.m24, b.m31, b.m32, b.m33, b.m34, b.m41, b.m42, b.m43, b.m44};
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(ea[i], eb[i], 1e-5f) << "element " << i;
    }
}

TEST(SceneGraph, NewNodesAndScenes)
{
    TransformObject node;
    EXPECT_EQ(u"Object"_s, node.name);
    EXPECT_TRUE(node.enabled);
    EXPECT_EQ(Math::Transform(), node.transform);
    EXPECT_EQ(nullptr, node.GetParent());
    EXPECT_EQ(0, node.ChildCount());
    EXPECT_EQ(0, node.ComponentCount());

    Scene scene;
    ASSERT_TRUE(scene.root);
    EXPECT_EQ(u"Root"_s, scene.root->name);
    EXPECT_FALSE(scene.sky);

    // The class registry: TransformObject is creatable and derives from Object, Model and Camera
    // derive from Component, and Mesh is not creatable.
    EXPECT_TRUE(TransformObject::ClassType()->IsCreatable());
    EXPECT_EQ(Object::ClassType(), TransformObject::ClassType()->GetBase());
    EXPECT_EQ(Component::ClassType(), Model::ClassType()->GetBase());
    EXPECT_EQ(Component::ClassType(), Camera::ClassType()->GetBase());
    EXPECT_FALSE(Mesh::ClassType()->IsCreatable());
}

TEST(SceneGraph, AddChildKeepsOneEntryAndMovesBetweenParents)
{
    Ptr<TransformObject, 1> a = Node(u"a"), b = Node(u"b"), child = Node(u"child");
    EXPECT_TRUE(a->AddChild(child));
    EXPECT_TRUE(a->AddChild(child));
    EXPECT_EQ(1, a->ChildCount());
    EXPECT_EQ(a.Get(), child->GetParent());

    // Taking the child to another parent removes it from the first one.
    EXPECT_TRUE(b->AddChild(child));
    EXPECT_EQ(0, a->ChildCount());
    EXPECT_EQ(1, b->ChildCount());
    EXPECT_EQ(b.Get(), child->GetParent());
}

TEST(SceneGraph, AddChildRefusesCycles)
{
    Ptr<TransformObject, 1> root = Node(u"root"), middle = Node(u"middle"), leaf = Node(u"leaf");
    ASSERT_TRUE(root->AddChild(middle));
    ASSERT_TRUE(middle->AddChild(leaf));

    // Adding an ancestor, the node itself or a null Ptr fails and leaves every link as it was.
    EXPECT_FALSE(leaf->AddChild(root));
    EXPECT_FALSE(leaf->AddChild(middle));
    EXPECT_FALSE(leaf->AddChild(leaf));
    EXPECT_FALSE(leaf->AddChild(Ptr<TransformObject, 1>()));
    EXPECT_EQ(nullptr, root->GetParent());
    EXPECT_EQ(root.Get(), middle->GetParent());
    EXPECT_EQ(0, leaf->ChildCount());
}

TEST(SceneGraph, RemoveChildDetachesAndReleases)
{
    Journal journal;
    Ptr<TransformObject, 1> parent = Node();
    {
        // The scope drops the test's handles, so parent's list holds the only reference to child
        // and, through child, to grandchild.
        Ptr<TransformObject, 1> child = Node(), grandchild = Node();
        grandchild->AddComponent(Ptr<Component, 1>(new Probe(&journal)));
        child->AddChild(grandchild);
        parent->AddChild(child);
    }
    Ptr<TransformObject, 1> stranger = Node();
    EXPECT_FALSE(parent->RemoveChild(stranger.Get()));
    EXPECT_EQ(1, parent->ChildCount());

    // This Ptr<..., 0> does not keep the child alive: it reads null once removal destroys the
    // child, and the grandchild's probe with it.
    Ptr<TransformObject, 0> observer = parent->GetChild(0);
    EXPECT_TRUE(parent->RemoveChild(parent->GetChild(0).Get()));
    EXPECT_EQ(0, parent->ChildCount());
    EXPECT_EQ(nullptr, observer.Get());
    EXPECT_EQ(1, journal.destroyed);

    Ptr<TransformObject, 1> kept = Node();
    parent->AddChild(kept);
    // Here the test's handle keeps the node alive, so removal only clears its parent link.
    parent->RemoveChild(kept.Get());
    EXPECT_EQ(nullptr, kept->GetParent());
}

TEST(SceneGraph, AddAndRemoveComponentCallOrder)
{
    Journal journal;
    Ptr<TransformObject, 1> node = Node();
    Ptr<Component, 1> c(new Probe(&journal));
    EXPECT_TRUE(node->AddComponent(c));
    EXPECT_TRUE(node->AddComponent(c));
    EXPECT_EQ(1, node->ComponentCount());
    EXPECT_EQ(node.Get(), c->GetTransformObject());

    Component* raw = c.Get();
    // Drops the test's reference so the node's list holds the last one and removal destroys the
    // probe.
    c = nullptr;
    EXPECT_TRUE(node->RemoveComponent(raw));
    EXPECT_FALSE(node->RemoveComponent(raw));
    // With the list now empty, index 0 is out of range just as -1 is.
    EXPECT_FALSE(node->RemoveComponentAt(0));
    EXPECT_FALSE(node->RemoveComponentAt(-1));
    // OnAttach ran once, with the owner already set; OnDetach saw no owner; then the list's
    // reference was the last one.
    EXPECT_EQ((std::vector<std::string>{"attach c owned", "detach c unowned"}), journal.calls);
    EXPECT_EQ(1, journal.destroyed);
}

TEST(SceneGraph, ComponentMovesToAnotherNodeOnlyWhenReleased)
{
    Journal journal;
    Ptr<TransformObject, 1> a = Node(), b = Node();
    Ptr<Component, 1> c(new Probe(&journal));
    a->AddComponent(c);
    // Moving to b first detaches from a, giving the attach, detach, attach sequence below.
    EXPECT_TRUE(b->AddComponent(c));
    EXPECT_EQ(0, a->ComponentCount());
    EXPECT_EQ(1, b->ComponentCount());
    EXPECT_EQ(b.Get(), c->GetTransformObject());
    EXPECT_EQ((std::vector<std::string>{"attach c owned", "detach c unowned", "attach c owned"}), journal.calls);

    Ptr<Component, 1> stuck(new Probe(&journal, "s", false));
    a->AddComponent(stuck);
    // CanDetach returning false blocks both the move to b and an explicit Detach, leaving the
    // probe on a.
    EXPECT_FALSE(b->AddComponent(stuck));
    EXPECT_FALSE(stuck->Detach());
    EXPECT_EQ(a.Get(), stuck->GetTransformObject());
    EXPECT_EQ(1, a->ComponentCount());
}

TEST(SceneGraph, DetachOfLooseComponentSucceeds)
{
    // A component with no node has nothing to leave, so Detach succeeds.
    Component c;
    EXPECT_TRUE(c.Detach());
    EXPECT_EQ(BoundingBox::Empty, c.GetBoundingBox());
}

TEST(SceneGraph, DestroyedNodeLeavesNoDanglingLinks)
{
    Journal journal;
    Ptr<Component, 1> survivor(new Probe(&journal));
    Ptr<TransformObject, 1> child = Node();
    {
        // survivor and child outlive this scope through their own handles; the node does not.
        Ptr<TransformObject, 1> node = Node();
        node->AddComponent(survivor);
        node->AddChild(child);
    }
    EXPECT_EQ(nullptr, survivor->GetTransformObject());
    EXPECT_EQ(nullptr, child->GetParent());
    // The owner was already cleared, so Detach has nothing to do and succeeds.
    EXPECT_TRUE(survivor->Detach());
    // Destruction releases components without OnDetach.
    EXPECT_EQ(std::vector<std::string>{"attach c owned"}, journal.calls);
}

TEST(SceneGraph, GenericComponentLookupAndCreation)
{
    Ptr<TransformObject, 1> node = Node();
    EXPECT_FALSE(node->GetComponent<Camera>());
    Ptr<Camera, 1> camera = node->AddComponent<Camera>();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera.Get(), node->GetComponent<Camera>().Get());
    // Lookup by a base type finds the camera as well.
    EXPECT_EQ(camera.Get(), node->GetComponent<Component>().Get());
    // One camera per node.
    EXPECT_FALSE(node->AddComponent<Camera>());
    EXPECT_FALSE(node->AddComponent(Ptr<Component, 1>(new Camera())));
    EXPECT_EQ(1, node->ComponentCount());
    EXPECT_FLOAT_EQ(1.0f, camera->Aperture);
    EXPECT_FLOAT_EQ(1.0f, camera->Focus);
    EXPECT_FLOAT_EQ(0.7853982f, camera->FieldOfView);
}

TEST(SceneGraph, UpdateOrderSkipsDisabledParts)
{
    Journal journal;
    Ptr<TransformObject, 1> root(new HookedNode(&journal, "root"));
    Ptr<TransformObject, 1> on(new HookedNode(&journal, "on"));
    Ptr<TransformObject, 1> off(new HookedNode(&journal, "off"));
    Ptr<TransformObject, 1> underOff(new HookedNode(&journal, "underOff"));
    root->AddChild(on);
    root->AddChild(off);
    off->AddChild(underOff);
    // off and its subtree are skipped. root is disabled too, yet the expected journal shows it is
    // still updated as the scene's root.
    off->enabled = false;
    root->enabled = false;
    root->AddComponent(Ptr<Component, 1>(new Probe(&journal, "rootC")));
    on->AddComponent(Ptr<Component, 1>(new Probe(&journal, "onC")));
    Ptr<Component, 1> disabled(new Probe(&journal, "disabledC"));
    disabled->enabled = false;
    on->AddComponent(disabled);
    underOff->AddComponent(Ptr<Component, 1>(new Probe(&journal, "hiddenC")));
    // Drops the attach entries so only the update calls are compared.
    journal.calls.clear();

    Scene scene;
    scene.root = root;
    scene.Update(7);
    // Per node: its own hook, then its enabled children in order, then its enabled components,
    // which is why rootC comes after everything under root. disabledC and the whole off branch are
    // absent.
    EXPECT_EQ((std::vector<std::string>{"node root", "node on", "update onC 7", "update rootC 7"}), journal.calls);
}

TEST(SceneGraph, LocalToWorldComposesChildThenAncestors)
{
    Ptr<TransformObject, 1> root = Node(), parent = Node(), child = Node();
    root->AddChild(parent);
    parent->AddChild(child);
    root->transform.position = Vector(0, 0, 5);
    root->enabled = false;
    parent->transform.scale = Vector(2, 2, 2);
    parent->transform.rotation = Math::Quaternion(0, 1.5707964f, 0);
    child->transform.position = Vector(0, 0, 1);

    ExpectMatrixNear(root->transform.ToMatrix(), root->LocalToWorld());
    // Child first, then parent, then root, in multiplication order.
    ExpectMatrixNear(child->transform.ToMatrix() * parent->transform.ToMatrix() * root->transform.ToMatrix(), child->LocalToWorld());
    // The parent's scale doubles the child's offset, its rotation turns +z to +x, and a disabled
    // ancestor still counts.
    Tests::ExpectNear(Vector(2, 0, 5), child->LocalToWorld().TransformPoint(Vector()), 1e-5f);
    // WorldToLocal undoes LocalToWorld, so their product maps the origin back to the origin.
    Tests::ExpectNear(Vector(0, 0, 0), (child->LocalToWorld() * child->WorldToLocal()).TransformPoint(Vector()), 1e-5f);
}

TEST(SceneGraph, BoundsMergeComponentsAndChildren)
{
    // Its three corners span (1,1,1) to (2,2,2).
    Ptr<Mesh, 1> cube = Tests::MakeMesh({{{1, 1, 1}, {}}, {{2, 2, 2}, {}}, {{1, 2, 1}, {}}}, {{0, 1, 2}});
    Ptr<TransformObject, 1> node = Node(), child = Node();
    node->AddChild(child);
    child->AddComponent(Tests::MakeModel(cube));

    // A node that holds nothing adds no box of its own: the origin is not part of the bounds.
    BoundingBox box;
    node->GetBoundingBox(box);
    EXPECT_EQ(BoundingBox(Vector(1, 1, 1), Vector(2, 2, 2)), box);

    // A camera's empty box in front of the model does not drag the bounds to the origin either.
    child->AddComponent(Ptr<Component, 1>(new Camera()));
    // GetComponent(0) returns a reference into the list, so the swap puts the camera before the
    // model.
    std::swap(child->GetComponent(0), child->GetComponent(1));
    child->transform.position = Vector(10, 0, 0);
    child->transform.scale = Vector(2, 1, 1);
    // x from 1..2 is doubled to 2..4 and moved by 10 to 12..14; y and z keep 1..2.
    EXPECT_EQ(BoundingBox(Vector(12, 1, 1), Vector(14, 2, 2)), node->GetBoundingBox());

    EXPECT_EQ(BoundingBox::Empty, Node()->GetBoundingBox());
}

TEST(SceneGraph, SceneBoundsUseTheRootTransform)
{
    Scene scene;
    // A root with nothing in it gives an empty box, as does a null root below.
    EXPECT_EQ(BoundingBox::Empty, scene.GetBoundingBox());
    scene.root->AddComponent(Tests::MakeModel(Tests::MakeUnitTriangle()));
    scene.root->transform.position = Vector(0, 0, 3);
    // The unit triangle's box (0,0,0)-(1,1,0), moved by the root's (0,0,3).
    EXPECT_EQ(BoundingBox(Vector(0, 0, 3), Vector(1, 1, 3)), scene.GetBoundingBox());
    scene.root = nullptr;
    EXPECT_EQ(BoundingBox::Empty, scene.GetBoundingBox());
}
