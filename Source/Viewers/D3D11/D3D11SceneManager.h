#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "Core/Collections/Dictionary.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Viewers/D3D11/ModelData.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    class D3D11RenderEngine;
    class D3D11ShadowPass;

    // The scene manager of the Direct3D-style preview: the collected lists of the base, the shadow
    // pass, and a cache of device resources made from scene objects on first use (GPU meshes,
    // texture views, sky cube maps). A cached entry belongs to the object it was made from: once
    // that object is gone its entry is dropped, so a new object at the same address never sees
    // an old mesh or texture. Interface thread only.
    class D3D11SceneManager : public SceneManager
    {
    public:
        explicit D3D11SceneManager(D3D11RenderEngine* engine);
        // The device and context are borrowed; engine may be null (tests).
        D3D11SceneManager(RenderEngine* engine, GPU::Device* device, GPU::DeviceContext* context);
        ~D3D11SceneManager() override;

        void PrepareFrame() override;
        void ClearResources() override;
        Viewer* CreateViewer() override;
        void DrawMesh(Scenes::Mesh* mesh) override;
        // Rebuilds the entry of a key the cache knows; null for an unknown or dead key.
        void* CreateResource(ResourceType type, void* key) override;
        // Texture and Sky give a GPU::ShaderResourceView*, Mesh a ModelData* (all borrowed from the
        // cache). A failed build stays empty, without retrying, until CreateResource or
        // RemoveResource is called for its key.
        void* GetResource(ResourceType type, void* key) override;
        bool RemoveResource(void* key) override;

        GPU::Device* GetDevice() const noexcept { return device; }
        GPU::DeviceContext* GetContext() const noexcept { return context; }
        D3D11ShadowPass* GetShadowPass() const noexcept { return shadowPass.get(); }
        int32_t GetResourceCount() const noexcept { return resources.Count(); }
        // Changes whenever a device resource a frame may read changed outside the frame's own drawing:
        // a cache entry made, rebuilt or dropped, a shadow map drawn. With the frame's signature it
        // tells a viewer whether drawing again would change a pixel.
        uint64_t GetContentGeneration() const noexcept;

        // Typed forms of GetResource.
        ModelData* GetModelData(Scenes::Mesh* mesh)
        {
            return static_cast<ModelData*>(GetResource(ResourceType::Mesh, mesh));
        }
        GPU::ShaderResourceView* GetView(ResourceType type, void* key)
        {
            return type == ResourceType::Mesh ? nullptr : static_cast<GPU::ShaderResourceView*>(GetResource(type, key));
        }

    private:
        struct ResourceRecord
        {
            ResourceType type;
            Ptr<ModelData, 1> mesh;
            GPU::ShaderResourceView* view = nullptr;
            // Whether the object the entry was made for still exists; empty when the key was not
            // found in the scene, so nothing tells when it goes.
            std::function<bool()> alive;

            explicit ResourceRecord(ResourceType type) : type(type) {}
            ~ResourceRecord() { Release(); }
            void Release()
            {
                mesh = nullptr;
                GPU::SafeRelease(view);
            }
            bool IsDead() const { return alive && !alive(); }
        };

        // The entry of key, or null; an entry whose object has died is dropped first.
        ResourceRecord* Find(void* key);
        // Entries whose objects have died since they were made.
        void DropDeadResources();
        // The liveness test of the scene object at key, or empty when the scene has none there.
        std::function<bool()> FindSource(void* key);
        void IndexScene();
        GPU::ShaderResourceView* MakeTextureView(void* key);
        GPU::ShaderResourceView* MakeSkyView(void* key);

        GPU::Device* device;
        GPU::DeviceContext* context;
        Collections::Dictionary<void*, Ptr<ResourceRecord, 1>> resources;
        // Observers of the current scene's meshes, textures and skies by address.
        std::unordered_map<const void*, std::function<bool()>> sceneObjects;
        std::unique_ptr<D3D11ShadowPass> shadowPass;
        uint64_t resourceChanges = 0;
    };
}
