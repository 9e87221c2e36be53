/*
 * Owns the scene's root transform node and its sky, updates both over time and reports the root's
 * bounds in world space.
 */
#include "Scenes/Scene.h"

#if __has_include("Scenes/Skybox.h")
#include "Scenes/Skybox.h"
#define OLVREN_HAS_SKYBOX 1
#endif

namespace Olvren::Scenes
{
    Scene::Scene() : root(new TransformObject(u"Root"_s)) {}

    Scene::~Scene()
    {
        root = nullptr;
        sky = nullptr;
    }

    void Scene::Update(float time)
    {
#ifdef OLVREN_HAS_SKYBOX
        if (sky)
            sky->Update(time);
#endif
        if (root)
            root->Update(time);
    }

    BoundingBox Scene::GetBoundingBox() const
    {
        if (!root)
            return BoundingBox::Empty;
        BoundingBox box = root->GetBoundingBox();
        // An empty box is returned untransformed so that its empty marker stays intact.
        if (box != BoundingBox::Empty)
            box.Transform(root->transform.ToMatrix());
        return box;
    }
}
