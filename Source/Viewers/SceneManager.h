#pragma once

#include <functional>
#include <unordered_map>

#include "Core/Collections/Dictionary.h"
#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Viewers/Enums.h"
#include "Viewers/ShadowMap.h"

namespace Olvren::Scenes
{
    class Image;
    class ImageTexture;
    template <int N>
    class Texture;
    class Light;
    class Mesh;
    class Model;
    class Scene;
    class TransformObject;
    class Volume;
}

namespace Olvren::Viewers
{
    class RenderEngine;
    class Viewer;

    // Bone pairs the skinned vertex shader holds.
    constexpr int32_t MaxSkinBones = 255;

    // Whether a model's bones can drive its mesh on the GPU: at least one bone and no more than
    // MaxSkinBones, an offset matrix per bone, and a skin record per mesh vertex. Any other model
    // is drawn unskinned, with its node's world matrix.
    bool CanSkin(const Scenes::Model& model);

    // One scene as the preview shows it: the viewports, the lights, models and volumes collected
    // each frame, the shadow maps and (in the implementation) the cached device resources.
    // Interface thread only.
    class SceneManager : private NotCopyable
    {
    public:
        using ShadowMaps = Collections::Dictionary<Scenes::Light*, Ptr<ShadowMap, 1>>;

        explicit SceneManager(RenderEngine* engine);
        // The implementation releases its device objects first; this part then forgets the scene
        // and deletes the viewers without calling ClearResources again.
        virtual ~SceneManager();

        // Per-frame work before the viewers draw (the shadow pass).
        virtual void PrepareFrame() = 0;
        // Drops every cached device resource.
        virtual void ClearResources() = 0;
        // A new viewport of the implementation's kind for this manager (not yet in the list).
        virtual Viewer* CreateViewer() = 0;
        // Draws the mesh with whatever shaders are bound, uploading it on first use.
        virtual void DrawMesh(Scenes::Mesh* mesh) = 0;
        // Rebuilds the cached resource of a key the cache already knows; null for unknown keys.
        virtual void* CreateResource(ResourceType type, void* key) = 0;
        // The cached resource of a key, made on first request; null when it cannot be made.
        virtual void* GetResource(ResourceType type, void* key) = 0;
        // Forgets the cached resource of a key; false when there was none.
        virtual bool RemoveResource(void* key) = 0;

        Ptr<Scenes::Scene, 1>& GetScene() noexcept { return scene; }
        // A different scene clears every viewer's selection; cached resources stay.
        void SetScene(const Ptr<Scenes::Scene, 1>& newScene);

        // Makes a viewer with CreateViewer and keeps it; the manager owns it.
        Viewer* AddViewer();
        // Deletes the viewer when this manager holds it; anything else is ignored.
        void RemoveViewer(Viewer* viewer);

        // The frame step: advance the scene to time, collect, shadow pass, draw every viewer.
        void Update(float time);
        // Forgets the scene, the collected lists and the shadow maps, then ClearResources.
        void Clear();

        // A smaller copy of an image texture's image for the preview to draw in its place (made beforehand,
        // off the interface thread, by RenderEngine::ReduceSkyFace). It holds while the texture lives and
        // keeps the image the copy was made from; a null copy forgets the texture's.
        void SetPreviewCopy(const Ptr<Scenes::ImageTexture, 1>& texture, const Ptr<Scenes::Image, 1>& copy);

        // Where the manager says, in one line each, why a texture or sky it could not make is left out of
        // the frames (they are drawn without it). Called on the interface thread while a frame is drawn.
        void SetProblemHandler(std::function<void(const String&)> handler) { problemHandler = std::move(handler); }

        RenderEngine* GetEngine() const noexcept { return engine; }
        const Collections::List<Viewer*>& GetViewers() const noexcept { return viewers; }
        ShadowMaps& GetShadowMaps() noexcept { return shadowMaps; }
        const ShadowMaps& GetShadowMaps() const noexcept { return shadowMaps; }
        // What the last Update collected; valid until the scene changes.
        const Scenes::BoundingBox& GetBounds() const noexcept { return bounds; }
        const Collections::List<Scenes::Light*>& GetLights() const noexcept { return lights; }
        const Collections::List<Scenes::Model*>& GetStaticModels() const noexcept { return staticModels; }
        const Collections::List<Scenes::Model*>& GetSkinnedModels() const noexcept { return skinnedModels; }
        const Collections::List<Scenes::Volume*>& GetVolumes() const noexcept { return volumes; }

    protected:
        // The collection walk of Update; a disabled node hides its whole subtree.
        void CollectTree(Scenes::TransformObject* node);
        void CollectComponents(Scenes::TransformObject* node);
        // The copy given for texture while it holds, else null.
        const Scenes::Image* FindPreviewCopy(const Scenes::Texture<2>* texture);
        void ReportProblem(const String& text) const
        {
            if (problemHandler)
                problemHandler(text);
        }

        Collections::List<Viewer*> viewers;
        RenderEngine* engine;
        ShadowMaps shadowMaps;
        Ptr<Scenes::Scene, 1> scene;
        Scenes::BoundingBox bounds;
        Collections::List<Scenes::Light*> lights;
        Collections::List<Scenes::Model*> staticModels;
        Collections::List<Scenes::Model*> skinnedModels;
        Collections::List<Scenes::Volume*> volumes;

    private:
        std::function<void(const String&)> problemHandler;
        struct PreviewCopy
        {
            Ptr<Scenes::ImageTexture, 0> texture;
            Ptr<Scenes::Image, 0> source;
            Ptr<Scenes::Image, 1> copy;

            bool Holds() const;
        };
        std::unordered_map<const void*, PreviewCopy> previewCopies;
        void DropDeadPreviewCopies();
        void ForgetScene();
        // A light seen under an address its shadow map was made for, but a different object.
        void NoteLight(const Ptr<Scenes::Light, 1>& light);
        void DropDeadLights();

        // Which object each shadow map was made for, so a new light at a freed address starts
        // with a new map.
        Collections::Dictionary<Scenes::Light*, Ptr<Scenes::Light, 0>> lightOwners;
    };
}
