/*
 * Caches device resources (GPU meshes, texture views, sky cube maps) by the address of the scene
 * object they were made from. An entry is dropped once that object is gone. GetResource creates an
 * entry on the first request and stores in it a liveness test that FindSource takes from an index
 * of the current scene built by SceneIndexer. CreateResource then builds the device object. Find
 * and DropDeadResources discard entries whose test fails. Each entry made, rebuilt or dropped
 * bumps resourceChanges, which GetContentGeneration reports to viewers together with the shadow
 * pass's draw count.
 */
#include "Viewers/D3D11/D3D11SceneManager.h"

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Viewers/D3D11/D3D11RenderEngine.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/D3D11/D3D11Textures.h"
#include "Viewers/Viewer.h"

namespace Olvren::Viewers
{
    using namespace Olvren::Scenes;

    namespace
    {
        // The test holds a Ptr<T, 0> made from the object, not a copy of the Ptr<T, 1>. It reports
        // whether that Ptr still yields an object, and a false answer is what marks a cache entry
        // dead.
        template <class T>
        std::function<bool()> Observe(const Ptr<T, 1>& object)
        {
            return [observer = Ptr<T, 0>(object)] { return observer.Get() != nullptr; };
        }

        // Records every object of a scene that a cache entry can be keyed by, with the test that
        // tells whether it still exists.
        class SceneIndexer
        {
        public:
            // Writes into the manager's map by reference. A second visit to the same address
            // overwrites its test, so each address keeps one entry.
            explicit SceneIndexer(std::unordered_map<const void*, std::function<bool()>>& index) : index(index) {}

            void Node(const TransformObject* node, int depth)
            {
                // The tree's depth is bounded by the node count, but a malformed deep chain must
                // not overflow the stack: deeper nodes are simply not indexed.
                if (!node || depth > 10000)
                    return;
                for (int32_t i = 0; i < node->ComponentCount(); i++)
                    Component(node->GetComponent(i).Get());
                for (int32_t i = 0; i < node->ChildCount(); i++)
                    Node(node->GetChild(i).Get(), depth + 1);
            }

            // Indexes the sky itself, then a sphere's radiance map or each face of a cube, so that
            // both Sky and Texture cache entries can find a source.
            void Sky(const Ptr<Skybox, 1>& sky)
            {
                if (!sky)
                    return;
                Add(sky);
                if (const auto* sphere = dynamic_cast<const SkyboxSphere*>(sky.Get()))
                    AddTexture(sphere->GetRadianceMap(), 0);
                else if (const auto* cube = dynamic_cast<const SkyboxCube*>(sky.Get()))
                {
                    for (const Ptr<Scenes::Texture<2>, 1>& face : cube->Faces)
                        AddTexture(face, 0);
                }
            }

        private:
            // Null pointers are skipped. Keys are the object addresses that the cache is looked up
            // by.
            template <class T>
            void Add(const Ptr<T, 1>& object)
            {
                if (object)
                    index[static_cast<const void*>(object.Get())] = Observe(object);
            }

            // A combined texture is walked into its A and B inputs. Recursion stops after 64
            // nested combinations, so even a cyclic or very deep chain ends.
            void AddTexture(const Ptr<Scenes::Texture<2>, 1>& texture, int depth)
            {
                if (!texture || depth > 64)
                    return;
                Add(texture);
                if (auto* combined = dynamic_cast<CombineTexture<2>*>(texture.Get()))
                {
                    AddTexture(combined->A, depth + 1);
                    AddTexture(combined->B, depth + 1);
                }
            }

            // A model indexes its mesh and the diffuse, glossy, specular and opacity textures of a
            // GenericMaterial, plus the normal map of any material. An area light indexes its
            // intensity texture.
            void Component(Scenes::Component* c)
            {
                if (auto* model = dynamic_cast<Model*>(c))
                {
                    Add(model->mesh);
                    if (auto* material = dynamic_cast<Reflection::GenericMaterial*>(model->material.Get()))
                    {
                        AddTexture(material->Diffuse, 0);
                        AddTexture(material->Glossy, 0);
                        AddTexture(material->Specular, 0);
                        AddTexture(material->Opacity, 0);
                    }
                    if (model->material)
                        AddTexture(model->material->Normal, 0);
                }
                if (auto* area = dynamic_cast<AreaLight*>(c))
                    AddTexture(area->IntensityTexture, 0);
            }

            std::unordered_map<const void*, std::function<bool()>>& index;
        };
    }

    // Takes the device and context from the engine; both are null when the engine is null.
    D3D11SceneManager::D3D11SceneManager(D3D11RenderEngine* engine)
        : D3D11SceneManager(engine, engine ? engine->GetDevice() : nullptr, engine ? engine->GetContext() : nullptr)
    {
    }

    // The shadow pass is built on the same borrowed context.
    D3D11SceneManager::D3D11SceneManager(RenderEngine* engine, GPU::Device* device, GPU::DeviceContext* context)
        : SceneManager(engine), device(device), context(context),
          shadowPass(std::make_unique<D3D11ShadowPass>(context))
    {
    }

    D3D11SceneManager::~D3D11SceneManager()
    {
        // Viewers hold views of this manager's cache and call back into it while they go, so
        // they are deleted while the whole manager still exists.
        for (Viewer* viewer : viewers)
            delete viewer;
        viewers.Clear();
        // After the viewers, the shadow pass goes, then the cache entries (each record's
        // destructor releases its view and mesh), then the scene index.
        shadowPass.reset();
        resources.Clear();
        sceneObjects.clear();
    }

    void D3D11SceneManager::PrepareFrame()
    {
        // Dead entries are dropped before the shadow pass runs, so the pass starts from a cache
        // without entries for removed objects.
        DropDeadResources();
        if (shadowPass)
            shadowPass->PrepareFrame(*this);
    }

    uint64_t D3D11SceneManager::GetContentGeneration() const noexcept
    {
        // Adds the cache change counter and the shadow pass's drawn count. For example, 3 cache
        // changes and 2 shadow draws give 5, and one more shadow draw gives 6.
        return resourceChanges + (shadowPass ? shadowPass->Statistics().drawn : 0);
    }

    void D3D11SceneManager::ClearResources()
    {
        // Counts as a change even when the cache is already empty. The scene index is rebuilt on
        // the next lookup.
        resourceChanges++;
        resources.Clear();
        sceneObjects.clear();
    }

    Viewer* D3D11SceneManager::CreateViewer()
    {
        return new D3D11SceneViewer(this);
    }

    void D3D11SceneManager::DrawMesh(Mesh* mesh)
    {
        // Builds the mesh's GPU data on first use; a mesh whose build failed is not drawn.
        if (ModelData* data = GetModelData(mesh))
            data->Draw(context);
    }

    D3D11SceneManager::ResourceRecord* D3D11SceneManager::Find(void* key)
    {
        const int32_t i = resources.IndexOfKey(key);
        // A negative index means there is no entry. A dead entry is removed below and reported as
        // absent, so the caller builds afresh.
        if (i < 0)
            return nullptr;
        ResourceRecord* record = resources.Values()[i].Get();
        if (record->IsDead())
        {
            // The object this entry was made for is gone; the address may now hold another.
            resourceChanges++;
            resources.Remove(key);
            return nullptr;
        }
        return record;
    }

    void D3D11SceneManager::DropDeadResources()
    {
        // Walks the indices downward, so removing entry i leaves the lower indices still to visit.
        // Each removal bumps resourceChanges.
        for (int32_t i = resources.Count() - 1; i >= 0; i--)
        {
            if (resources.Values()[i]->IsDead())
            {
                resourceChanges++;
                resources.Remove(resources.Keys()[i]);
            }
        }
    }

    void D3D11SceneManager::IndexScene()
    {
        // Rebuilds the address index from scratch: the sky first, then the node tree from the
        // root. With no scene the index stays empty.
        sceneObjects.clear();
        if (!scene)
            return;
        SceneIndexer indexer(sceneObjects);
        indexer.Sky(scene->sky);
        indexer.Node(scene->root.Get(), 0);
    }

    std::function<bool()> D3D11SceneManager::FindSource(void* key)
    {
        auto found = sceneObjects.find(key);
        // A missing or dead entry triggers one re-index, since the scene may have gained the
        // object since the last index. If the key is still missing or dead, an empty test is
        // returned, and the record made with it never counts as dead.
        if (found == sceneObjects.end() || !found->second())
        {
            IndexScene();
            found = sceneObjects.find(key);
        }
        if (found == sceneObjects.end() || !found->second())
            return {};
        return found->second;
    }

    void* D3D11SceneManager::GetResource(ResourceType type, void* key)
    {
        // A null key gives null. A live key already in the cache returns whatever its record
        // holds, including null after a failed build.
        if (!key)
            return nullptr;
        if (ResourceRecord* record = Find(key))
        {
            // Texture and Sky share the view field; Mesh returns the ModelData.
            switch (type)
            {
            case ResourceType::Texture:
            case ResourceType::Sky:
                return record->view;
            case ResourceType::Mesh:
                return record->mesh.Get();
            }
            return nullptr;
        }
        // The record is inserted before building, so CreateResource's Find succeeds. Any later
        // call then finds the record rather than building again.
        Ptr<ResourceRecord, 1> record(new ResourceRecord(type));
        record->alive = FindSource(key);
        resources.Insert(key, record);
        return CreateResource(type, key);
    }

    void* D3D11SceneManager::CreateResource(ResourceType type, void* key)
    {
        if (!key)
            return nullptr;
        // Only keys already in the cache are rebuilt; an unknown or dead key gives null without
        // creating an entry.
        ResourceRecord* record = Find(key);
        if (!record)
            return nullptr;
        resourceChanges++;
        // The old view and mesh are released first, so a failed rebuild leaves the record empty.
        record->Release();
        // A frame being signed asks for the resource too: it must really be made, once.
        const bool signing = context && context->SuspendSignature();
        void* made = nullptr;
        switch (type)
        {
        case ResourceType::Texture:
            record->view = MakeTextureView(key);
            made = record->view;
            break;
        case ResourceType::Sky:
            record->view = MakeSkyView(key);
            made = record->view;
            break;
        case ResourceType::Mesh:
            record->mesh = ModelData::Create(device, static_cast<Mesh*>(key));
            made = record->mesh.Get();
            break;
        }
        // Hands back the state that SuspendSignature returned, so signing continues if a frame was
        // being signed.
        if (context)
            context->ResumeSignature(signing);
        return made;
    }

    bool D3D11SceneManager::RemoveResource(void* key)
    {
        // Counts as a change even when the key was absent. The return value says whether an entry
        // was removed.
        resourceChanges++;
        return resources.Remove(key);
    }

    GPU::ShaderResourceView* D3D11SceneManager::MakeTextureView(void* key)
    {
        // Procedural and combined textures are sampled here, once, into a 512x512 image.
        Ptr<Image, 1> image = GetTextureImage(static_cast<Texture<2>*>(key));
        GPU::ShaderResourceView* view = nullptr;
        String problem;
        // Nothing is uploaded without an image and a device. A failure is reported only when the
        // upload gave a reason, and the view stays null.
        if (image && device && !CreateTextureFromImage(device, *image, nullptr, &view, PreviewTextureSide(*image), &problem) &&
            problem.Length() > 0)
            ReportProblem(String::Format(u"预览中不显示一个纹理：{0}"_s, problem));
        return view;
    }

    GPU::ShaderResourceView* D3D11SceneManager::MakeSkyView(void* key)
    {
        // Both the device and the context are needed, because cube maps are built with the
        // context.
        if (!device || !context)
            return nullptr;
        Skybox* sky = static_cast<Skybox*>(key);
        // A sky the device refuses leaves the frames without one, and the log says why, once.
        String problem;
        auto refused = [&](GPU::ShaderResourceView* view) {
            if (!view && problem.Length() > 0)
                ReportProblem(String::Format(u"预览中不显示天空：{0}"_s, problem));
            return view;
        };
        if (auto* cube = dynamic_cast<SkyboxCube*>(sky))
        {
            // Each face is paired with the preview copy FindPreviewCopy returns for it, and both
            // arrays go to the cube builder.
            Texture<2>* faces[6];
            const Image* copies[6];
            for (int i = 0; i < 6; i++)
            {
                faces[i] = cube->Faces[i].Get();
                copies[i] = FindPreviewCopy(faces[i]);
            }
            return refused(CreateCubeMapFromFaces(device, context, faces, copies, &problem));
        }
        if (auto* sphere = dynamic_cast<SkyboxSphere*>(sky))
        {
            Texture<2>* map = sphere->GetRadianceMap().Get();
            if (auto* image = dynamic_cast<ImageTexture*>(map); image && image->image)
            {
                // The cube's faces take no more of an image map than this: a large map is reduced as it is
                // copied, never uploaded whole, so a big sky file does not hold up the window.
                GPU::ShaderResourceView* source = nullptr;
                if (!CreateTextureFromImage(device, *image->image, nullptr, &source, SkySphereSide(), &problem))
                    return refused(nullptr);
                GPU::ShaderResourceView* cube = CreateCubeMapFromSphere(device, context, source);
                // The sphere texture was made only for this conversion and is released whatever
                // the outcome.
                GPU::SafeRelease(source);
                if (!cube)
                    problem = u"显卡拒绝了预览天空的立方体贴图"_s;
                return refused(cube);
            }
            // Other maps are sampled into a cache entry of their own, so that happens once.
            auto* source = static_cast<GPU::ShaderResourceView*>(map ? GetResource(ResourceType::Texture, map) : nullptr);
            // This source belongs to the map's own Texture entry, so it is not released here. If
            // that entry's build failed, the sky gets no view.
            return source ? CreateCubeMapFromSphere(device, context, source) : nullptr;
        }
        // A sky of any other kind gets no view.
        return nullptr;
    }
}
