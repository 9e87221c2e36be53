/*
 * Holds a scene and the viewers that draw it. Each Update advances the scene, then walks its
 * enabled tree to collect the lit lights, the models split into skinned and static, and the
 * volumes. It then prepares the frame and updates every viewer. Shadow maps and preview copies are
 * keyed by address, so an address reused by a new object must not inherit the old entry.
 * NoteLight, DropDeadLights and Holds each check that the held pointer still names the same live
 * object.
 */
#include "Viewers/SceneManager.h"

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Viewers/Viewer.h"

namespace Olvren::Viewers
{
    using namespace Olvren::Scenes;

    // Skinning needs 1 to MaxSkinBones bones, one offset per bone, and a mesh with one skin entry
    // per vertex. For example, 40 bones with only 39 offsets makes the model static.
    bool CanSkin(const Model& model)
    {
        const int32_t bones = model.BoneCount();
        if (bones <= 0 || bones > MaxSkinBones || model.boneOffsets.Count() < bones)
            return false;
        const Mesh* mesh = model.mesh.Get();
        return mesh && mesh->VertexCount() > 0 && mesh->GetSkin().Count() == mesh->VertexCount();
    }

    SceneManager::SceneManager(RenderEngine* engine) : engine(engine) {}

    // The viewers belong to the manager and are deleted with it.
    SceneManager::~SceneManager()
    {
        ForgetScene();
        for (Viewer* viewer : viewers)
            delete viewer;
        viewers.Clear();
    }

    void SceneManager::SetScene(const Ptr<Scene, 1>& newScene)
    {
        // Setting the same scene again keeps the selections; any other scene, null included,
        // clears every viewer's selection.
        if (newScene.Get() == scene.Get())
            return;
        scene = newScene;
        for (Viewer* viewer : viewers)
            viewer->ClearSelection();
    }

    Viewer* SceneManager::AddViewer()
    {
        Viewer* viewer = CreateViewer();
        if (viewer)
            viewers.Add(viewer);
        return viewer;
    }

    void SceneManager::RemoveViewer(Viewer* viewer)
    {
        // A viewer the manager does not hold is neither removed nor deleted.
        const int32_t i = viewer ? viewers.IndexOf(viewer) : -1;
        if (i < 0)
            return;
        viewers.RemoveAt(i);
        delete viewer;
    }

    bool SceneManager::PreviewCopy::Holds() const
    {
        const Scenes::ImageTexture* owner = texture.Get();
        // A copy still applies only while its texture is alive and still holds the very image the
        // copy was made from.
        return owner && source.Get() && owner->image.Get() == source.Get();
    }

    void SceneManager::DropDeadPreviewCopies()
    {
        // A texture that died, or took another image, leaves its copy behind: the copies of a sky that was
        // never installed go too.
        std::erase_if(previewCopies, [](const auto& entry) { return !entry.second.Holds(); });
    }

    void SceneManager::SetPreviewCopy(const Ptr<ImageTexture, 1>& texture, const Ptr<Image, 1>& copy)
    {
        DropDeadPreviewCopies();
        if (!texture)
            return;
        // Keyed as the cache looks a face up: by its address as a texture.
        const void* key = static_cast<const Texture<2>*>(texture.Get());
        // A null copy, or a texture without an image, removes any copy stored for that texture.
        if (!copy || !texture->image)
        {
            previewCopies.erase(key);
            return;
        }
        previewCopies[key] = PreviewCopy{Ptr<ImageTexture, 0>(texture), Ptr<Image, 0>(texture->image), copy};
    }

    const Image* SceneManager::FindPreviewCopy(const Texture<2>* texture)
    {
        // A copy counts only while its face still holds the image it was made from.
        auto found = previewCopies.find(static_cast<const void*>(texture));
        return found != previewCopies.end() && found->second.Holds() ? found->second.copy.Get() : nullptr;
    }

    void SceneManager::ForgetScene()
    {
        // Leaves GPU resources alone; Clear adds ClearResources for that.
        scene = nullptr;
        bounds = BoundingBox::Empty;
        lights.Clear();
        staticModels.Clear();
        skinnedModels.Clear();
        volumes.Clear();
        shadowMaps.Clear();
        lightOwners.Clear();
        previewCopies.clear();
    }

    void SceneManager::Clear()
    {
        ForgetScene();
        ClearResources();
    }

    void SceneManager::Update(float time)
    {
        // With no scene, everything is cleared, GPU resources included, and no viewer is updated.
        if (!scene)
        {
            Clear();
            return;
        }
        // Keeps the scene alive for the whole frame even if a viewer replaces it meanwhile.
        Ptr<Scene, 1> current = scene;
        current->Update(time);
        bounds = current->GetBoundingBox();

        lights.Clear();
        staticModels.Clear();
        skinnedModels.Clear();
        volumes.Clear();
        // Dead lights are dropped before collecting, so NoteLight never finds an entry whose light
        // is gone.
        DropDeadLights();
        DropDeadPreviewCopies();
        TransformObject* root = current->root.Get();
        // With a disabled root, nothing is collected, yet the frame is still prepared and the
        // viewers still update.
        if (root && root->enabled)
        {
            CollectComponents(root);
            for (int32_t i = 0; i < root->ChildCount(); i++)
                CollectTree(root->GetChild(i).Get());
        }

        PrepareFrame();
        // A viewer may be destroyed while the list is walked (by the interface, through Render);
        // walk a copy and skip the ones that are gone.
        Collections::List<Viewer*> drawing = viewers;
        for (Viewer* viewer : drawing)
        {
            if (viewers.Contains(viewer))
                viewer->Update();
        }
    }

    void SceneManager::CollectTree(TransformObject* node)
    {
        // A disabled node hides its whole subtree.
        if (!node || !node->enabled)
            return;
        CollectComponents(node);
        for (int32_t i = 0; i < node->ChildCount(); i++)
            CollectTree(node->GetChild(i).Get());
    }

    void SceneManager::CollectComponents(TransformObject* node)
    {
        for (int32_t i = 0; i < node->ComponentCount(); i++)
        {
            const Ptr<Component, 1>& component = node->GetComponent(i);
            if (!component || !component->enabled)
                continue;
            Component* c = component.Get();
            // The checks below are independent, so one component can land in more than one list.
            if (Light* light = dynamic_cast<Light*>(c))
            {
                const Color& e = light->Intensity;
                // != keeps a NaN component: such a light is collected.
                const bool lit = e.r != 0.0f || e.g != 0.0f || e.b != 0.0f;
                const AreaLight* area = dynamic_cast<AreaLight*>(light);
                // An area light counts only while its model exists and is enabled; any other light
                // needs only a nonzero intensity.
                const bool modelShown = !area || (area->GetModel() && area->GetModel()->enabled);
                if (lit && modelShown)
                {
                    lights.Add(light);
                    NoteLight(DynamicCast<Light>(component));
                }
            }
            if (Model* model = dynamic_cast<Model*>(c))
            {
                if (CanSkin(*model))
                    skinnedModels.Add(model);
                else
                    staticModels.Add(model);
            }
            if (Volume* volume = dynamic_cast<Volume*>(c))
                volumes.Add(volume);
        }
    }

    void SceneManager::NoteLight(const Ptr<Light, 1>& light)
    {
        Light* key = light.Get();
        const int32_t i = lightOwners.IndexOfKey(key);
        // The same address that still holds this same light is already recorded.
        if (i >= 0 && lightOwners.Values()[i].Get() == key)
            return;
        // Either never seen, or the address now holds another light: its old map is not this one's.
        shadowMaps.Remove(key);
        lightOwners.Remove(key);
        lightOwners.Insert(key, Ptr<Light, 0>(light));
    }

    void SceneManager::DropDeadLights()
    {
        // Walks from the end, so removing an entry does not move the entries still to be visited.
        for (int32_t i = lightOwners.Count() - 1; i >= 0; i--)
        {
            // An entry whose held pointer reads null belongs to a light that is gone, so its
            // shadow map goes too.
            if (lightOwners.Values()[i].Get())
                continue;
            Light* key = lightOwners.Keys()[i];
            shadowMaps.Remove(key);
            lightOwners.Remove(key);
        }
    }
}
