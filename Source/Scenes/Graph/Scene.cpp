/*
 * Holds the root node and the sky, and forwards per-frame updates and world bounds to them.
 */
#include "Scenes/Graph/Scene.h"

#include "Scenes/Lights/Skybox.h"

namespace Olvren::Scenes
{
    Scene::Scene() : root(new TransformObject(u"Root"_s)) {}

    Scene::~Scene()
    {
        // Releases the node tree before the sky.
        root = nullptr;
        sky = nullptr;
    }

    void Scene::Update(float time)
    {
        if (sky)
            sky->Update(time);
        if (root)
            root->Update(time);
    }

    BoundingBox Scene::GetBoundingBox() const
    {
        if (!root)
            return BoundingBox::Empty;
        BoundingBox box = root->GetBoundingBox();
        // An empty box is returned untransformed, so it stays equal to BoundingBox::Empty.
        if (box != BoundingBox::Empty)
            box.Transform(root->transform.ToMatrix());
        return box;
    }
}
