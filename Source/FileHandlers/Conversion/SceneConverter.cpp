/*
 * Converts a library scene into a detached tree of program nodes, in a fixed order: materials,
 * meshes, nodes with their models, cameras, lights, bone links, then animations. Each step reads
 * what the steps before it filled: meshes look up converted materials, nodes look up converted
 * meshes, and everything after the nodes finds nodes by name in one shared table. With a budget,
 * the peak of all later charges is reserved first, and each item is charged just before it is
 * built. When freeing is asked for, each library mesh is deleted right after it converts, and its
 * bytes go back to the budget.
 */
#include "FileHandlers/Conversion/SceneConverter.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <assimp/scene.h>

#include "FileHandlers/Conversion/AnimationConverter.h"
#include "FileHandlers/Conversion/ConversionCost.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Conversion/MaterialConverter.h"
#include "FileHandlers/Wire/SceneWire.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Lights/AreaLight.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // Reads exactly the stored length, so the name does not depend on a terminating zero.
        String NameOf(const aiString& s) { return String::FromUtf8(std::string_view(s.data, s.length)); }

        class Converter
        {
        public:
            Converter(const aiScene& scene, const MessageFunction& messages, const StreamOpener& opener, aiScene* release,
                      ImageWorker* images, LoadBudget* budget)
                : scene(scene), release(release), messages(messages), opener(opener), textures(images, budget), budget(budget)
            {
            }

            Ptr<Scenes::TransformObject, 1> Run(const String& name)
            {
                // Checked before anything is charged or built, so a tree that is too deep costs
                // nothing and yields an empty pointer.
                if (NodeDepth(scene) > MaxNodeDepth)
                {
                    if (messages)
                        messages(MessageLevel::Error, NodeDepthProblem());
                    return Ptr<Scenes::TransformObject, 1>();
                }
                // The textures come first but may take only what the rest of the scene leaves: a
                // scene that fits loads, without the images that do not.
                if (budget)
                    budget->Reserve(ChargesToCome());
                // Materials must exist before meshes take them, meshes before nodes make models of
                // them, and the node table must be full before cameras, lights, bones and
                // animations look nodes up.
                ConvertMaterials();
                ConvertMeshes();
                Ptr<Scenes::TransformObject, 1> root = ConvertNodes();
                // Only the tree's root is renamed; the node table keeps the library's root name,
                // so lookups by that name still find it.
                root->name = name;
                PlaceCameras();
                PlaceLights();
                LinkBones();
                // All clips go into one Animation component on the root, and null entries in the
                // animation array are skipped.
                if (scene.mNumAnimations > 0 && scene.mAnimations)
                {
                    Ptr<Scenes::Animation, 1> animation(new Scenes::Animation());
                    for (unsigned int i = 0; i < scene.mNumAnimations; i++)
                    {
                        if (const aiAnimation* a = scene.mAnimations[i])
                        {
                            // Each clip is charged before it is built, matching the per-animation
                            // charge counted in ChargesToCome.
                            Charge(ConvertedAnimationBytes(*a));
                            animation->clips.Insert(NameOf(a->mName), ConvertAnimation(*a, nodes, messages));
                        }
                    }
                    root->AddComponent(Ptr<Scenes::Component, 1>(animation));
                }
                return root;
            }

        private:
            // Remembers which mesh a model came from, so LinkBones can hand it that mesh's shared
            // bone table.
            struct ModelEntry
            {
                Ptr<Scenes::Model, 1> model;
                unsigned int mesh;
            };

            // Does nothing without a budget, which is how ConvertScene runs unmetered.
            void Charge(uint64_t bytes)
            {
                if (budget)
                    budget->Charge(bytes);
            }

            // The most that the conversion charges at once beyond what is charged when it starts,
            // images aside, taking every mesh to convert and every model to glow.
            uint64_t ChargesToCome() const
            {
                // Walks the same items in the same order as the conversion, keeping a running
                // total of charges less library bytes freed, and returns its highest point. With
                // two meshes of 100 converted bytes and 60 library bytes each, the total is 100
                // after the first, then 200 − 60 = 140 after the second, so the peak is 140.
                uint64_t charged = 0, released = 0, peak = 0;
                const auto add = [&](uint64_t bytes) {
                    // Saturates at UINT64_MAX instead of wrapping, so a huge scene reserves the
                    // most possible rather than a small amount.
                    charged = bytes > UINT64_MAX - charged ? UINT64_MAX : charged + bytes;
                    peak = std::max(peak, charged > released ? charged - released : 0);
                };
                const unsigned int materialCount = scene.mMaterials ? scene.mNumMaterials : 0;
                for (unsigned int i = 0; i < materialCount; i++)
                    add(ConvertedItemBytes());
                const unsigned int meshCount = scene.mMeshes ? scene.mNumMeshes : 0;
                for (unsigned int i = 0; i < meshCount; i++)
                {
                    if (const aiMesh* mesh = scene.mMeshes[i])
                    {
                        add(ConvertedMeshBytes(*mesh));
                        // Library bytes count as freed only when meshes really are deleted; with
                        // the scene kept, nothing offsets the charges.
                        if (release)
                            released += SceneWire::MeshBytes(*mesh);
                    }
                }
                std::unordered_set<const aiNode*> seen;
                std::vector<const aiNode*> pending;
                if (scene.mRootNode)
                    pending.push_back(scene.mRootNode);
                while (!pending.empty())
                {
                    const aiNode* node = pending.back();
                    pending.pop_back();
                    // The same seen-set rule as ConvertNodes, so a node reachable twice is counted
                    // once, as it is converted once.
                    if (!seen.insert(node).second)
                        continue;
                    add(ConvertedNodeBytes(*node));
                    for (unsigned int k = 0; k < node->mNumMeshes && node->mMeshes; k++)
                    {
                        // Counts every valid mesh reference as a glowing model, the largest cost
                        // ConvertNode can charge for it.
                        if (node->mMeshes[k] < meshCount && scene.mMeshes[node->mMeshes[k]])
                            add(ConvertedModelBytes(true));
                    }
                    for (unsigned int c = 0; node->mChildren && c < node->mNumChildren; c++)
                    {
                        if (node->mChildren[c])
                            pending.push_back(node->mChildren[c]);
                    }
                }
                for (unsigned int i = 0; scene.mCameras && i < scene.mNumCameras; i++)
                {
                    if (scene.mCameras[i])
                        add(ConvertedItemBytes());
                }
                for (unsigned int i = 0; scene.mLights && i < scene.mNumLights; i++)
                {
                    if (scene.mLights[i])
                        add(ConvertedItemBytes());
                }
                for (unsigned int i = 0; scene.mAnimations && i < scene.mNumAnimations; i++)
                {
                    if (const aiAnimation* a = scene.mAnimations[i])
                        add(ConvertedAnimationBytes(*a));
                }
                return peak;
            }

            // Silent when no message function was given.
            void Warn(const String& text) const
            {
                if (messages)
                    messages(MessageLevel::Warning, text);
            }

            // Returns null with a warning when no node has that name; with duplicate names it
            // finds the one converted last.
            Scenes::TransformObject* Find(const aiString& name) const
            {
                auto found = nodes.find(NameOf(name));
                if (found != nodes.end())
                    return found->second.Get();
                Warn(u"警告：没有找到节点："_s + NameOf(name));
                return nullptr;
            }

            void ConvertMaterials()
            {
                const unsigned int n = scene.mMaterials ? scene.mNumMaterials : 0;
                // areaLights is sized with materials so the same index pairs a material with its
                // light.
                materials.resize(n);
                areaLights.resize(n);
                for (unsigned int i = 0; i < n; i++)
                {
                    // Charged for every slot, null or not, as ChargesToCome counts them; a null
                    // slot leaves an empty material that meshes replace with a generic one.
                    Charge(ConvertedItemBytes());
                    if (scene.mMaterials[i])
                        materials[i] = ConvertMaterial(*scene.mMaterials[i], areaLights[i], opener, messages, textures);
                }
            }

            void ConvertMeshes()
            {
                const unsigned int n = scene.mMeshes ? scene.mNumMeshes : 0;
                meshes.resize(n);
                for (unsigned int i = 0; i < n; i++)
                {
                    const aiMesh* mesh = scene.mMeshes[i];
                    // Null slots are neither charged nor converted, and their entry stays empty,
                    // so nodes skip them.
                    if (!mesh)
                        continue;
                    Charge(ConvertedMeshBytes(*mesh));
                    // Taken before the conversion frees the mesh's faces, so it is the same amount
                    // ChargesToCome counted as released.
                    const uint64_t libraryBytes = release && budget ? SceneWire::MeshBytes(*mesh) : 0;
                    // release points to the same scene, so release->mMeshes[i] is this mesh, seen
                    // without const so its faces can be freed.
                    const bool converted = release ? ConvertMeshReleasingFaces(*release->mMeshes[i], meshes[i].record, messages)
                                                   : ConvertMesh(*mesh, meshes[i].record, messages);
                    if (converted)
                    {
                        // The offsets are copied once into a shared array that every model of this
                        // mesh then holds.
                        meshes[i].offsets = meshes[i].record.boneOffsets.ToArray();
                        const unsigned int m = mesh->mMaterialIndex;
                        if (m < materials.size() && materials[m])
                        {
                            meshes[i].material = materials[m];
                            meshes[i].light = areaLights[m];
                        }
                        else
                        {
                            Warn(u"警告：网格 "_s + NameOf(mesh->mName) + u" 的材质不存在！");
                            // A mesh whose material index is out of range or empty still renders,
                            // with a default material and no area light.
                            meshes[i].material = Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial());
                        }
                    }
                    // Nothing after this reads the library's meshes.
                    if (release)
                    {
                        // Runs whether or not the conversion succeeded, so every non-null slot
                        // ends null.
                        delete release->mMeshes[i];
                        release->mMeshes[i] = nullptr;
                        if (budget)
                            budget->Release(libraryBytes);
                    }
                }
            }

            Ptr<Scenes::TransformObject, 1> ConvertNode(const aiNode& node)
            {
                // Charged before the node is built, as ChargesToCome counts it.
                Charge(ConvertedNodeBytes(node));
                const String name = NameOf(node.mName);
                Ptr<Scenes::TransformObject, 1> t(new Scenes::TransformObject(name));
                auto [row, added] = nodes.emplace(name, t);
                if (!added)
                {
                    Warn(u"节点名称重复："_s + name);
                    // The later node takes the name in the table, while the earlier one stays in
                    // the tree.
                    row->second = t;
                }
                for (unsigned int k = 0; k < node.mNumMeshes && node.mMeshes; k++)
                {
                    const unsigned int m = node.mMeshes[k];
                    if (m >= meshes.size())
                    {
                        Warn(String::Format(u"警告：节点 {0} 引用的网格 {1} 不存在！"_s, name, m));
                        continue;
                    }
                    const MeshEntry& entry = meshes[m];
                    // A mesh that failed to convert or was null gets no model and no further
                    // warning here.
                    if (!entry.record.mesh)
                        continue;
                    // Charged as a glowing model only when the material has an area light, never
                    // more than ChargesToCome reserved.
                    Charge(ConvertedModelBytes(bool(entry.light)));
                    Ptr<Scenes::Model, 1> model = t->AddComponent<Scenes::Model>();
                    if (!model)
                        continue;
                    model->mesh = entry.record.mesh;
                    model->boneOffsets = entry.offsets;
                    model->material = entry.material;
                    // A light belongs to one model, so every model of a glowing material gets its own.
                    if (entry.light)
                        model->SetAreaLight(CopyAreaLight(*entry.light));
                    // Models are recorded so LinkBones can give each its mesh's bone nodes after
                    // all nodes exist.
                    models.push_back(ModelEntry{model, m});
                }
                // A matrix that is not finite would make the node and everything under it not a number;
                // without it they still show where the parent puts them.
                const Math::Matrix matrix = ConvertMatrix(node.mTransformation);
                if (matrix.IsFinite())
                    t->transform = Math::Transform(matrix);
                else
                    Warn(u"警告：节点 "_s + name + u" 的变换矩阵无效，已使用单位矩阵！");
                return t;
            }

            // Depth first, a node before its children, without recursion: node trees from files
            // can be arbitrarily deep.
            Ptr<Scenes::TransformObject, 1> ConvertNodes()
            {
                // A scene without a root node still yields one empty node, so Run can name it.
                if (!scene.mRootNode)
                    return Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
                std::unordered_set<const aiNode*> seen;
                std::vector<std::pair<const aiNode*, Scenes::TransformObject*>> pending;
                Ptr<Scenes::TransformObject, 1> root;
                pending.emplace_back(scene.mRootNode, nullptr);
                while (!pending.empty())
                {
                    auto [node, parent] = pending.back();
                    pending.pop_back();
                    // A node reachable from two parents, or through a loop, is converted only at
                    // its first visit.
                    if (!seen.insert(node).second)
                        continue;
                    Ptr<Scenes::TransformObject, 1> t = ConvertNode(*node);
                    if (parent)
                        parent->AddChild(t);
                    else
                        root = t;
                    if (!node->mChildren)
                        continue;
                    // Children are pushed last to first, so they are popped, converted and added
                    // in file order; children A, B, C push C, B, A and A comes off first.
                    for (unsigned int c = node->mNumChildren; c-- > 0;)
                    {
                        if (node->mChildren[c])
                            pending.emplace_back(node->mChildren[c], t.Get());
                    }
                }
                return root;
            }

            void PlaceCameras()
            {
                for (unsigned int i = 0; scene.mCameras && i < scene.mNumCameras; i++)
                {
                    const aiCamera* camera = scene.mCameras[i];
                    if (!camera)
                        continue;
                    // Charged before the node lookup, so a camera whose node is missing still uses
                    // its charge, as counted in ChargesToCome.
                    Charge(ConvertedItemBytes());
                    Scenes::TransformObject* node = Find(camera->mName);
                    if (!node)
                        continue;
                    Ptr<Scenes::Camera, 1> c = ConvertCamera(*camera);
                    if (CameraNeedsFrame(*camera))
                    {
                        // The program's cameras look along +z of their node with +y up: a camera
                        // that looks elsewhere gets a turned node of its own. The camera's position
                        // is not used: for some formats the library puts the node's offset there too.
                        Ptr<Scenes::TransformObject, 1> frame(new Scenes::TransformObject(node->name));
                        // The frame carries only a rotation, so it sits at its parent's origin.
                        frame->transform.rotation = RotationFromFrame(
                            Math::Vector(camera->mLookAt.x, camera->mLookAt.y, camera->mLookAt.z),
                            Math::Vector(camera->mUp.x, camera->mUp.y, camera->mUp.z));
                        frame->AddComponent(Ptr<Scenes::Component, 1>(c));
                        node->AddChild(frame);
                    }
                    else
                        node->AddComponent(Ptr<Scenes::Component, 1>(c));
                }
            }

            void PlaceLights()
            {
                for (unsigned int i = 0; scene.mLights && i < scene.mNumLights; i++)
                {
                    const aiLight* light = scene.mLights[i];
                    if (!light)
                        continue;
                    Charge(ConvertedItemBytes());
                    // Light kinds ConvertLight does not handle yield an empty node and are skipped
                    // without a warning.
                    Ptr<Scenes::TransformObject, 1> n = ConvertLight(*light);
                    if (!n)
                        continue;
                    // A light whose node is missing is dropped after the warning from Find.
                    if (Scenes::TransformObject* node = Find(light->mName))
                        node->AddChild(n);
                }
            }

            // Every model of a mesh finds the same nodes by its bone names, so they share one table.
            void LinkBones()
            {
                for (MeshEntry& entry : meshes)
                {
                    const Collections::List<String>& names = entry.record.boneNames;
                    // Meshes without bones, or that failed to convert, get no table, so their
                    // models get an empty one.
                    if (names.Count() == 0 || !entry.record.mesh)
                        continue;
                    // The table has one slot per bone name, so its order matches the bone offsets;
                    // a name with no node leaves its slot empty, without a warning.
                    Collections::Array<Ptr<Scenes::TransformObject, 0>> bones(names.Count());
                    for (int32_t j = 0; j < names.Count(); j++)
                    {
                        auto found = nodes.find(names[j]);
                        if (found != nodes.end())
                            bones[j] = found->second;
                    }
                    entry.bones = std::move(bones);
                }
                for (const ModelEntry& entry : models)
                    entry.model->bones = meshes[entry.mesh].bones;
            }

            struct MeshEntry
            {
                // Empty when the mesh failed to convert or its slot was null, which ConvertNode
                // and LinkBones test through record.mesh.
                MeshRecord record;
                Ptr<Reflection::Material, 1> material;
                // A template that each model of the mesh copies; never given to a model itself.
                Ptr<Scenes::AreaLight, 1> light;
                // Shared by every model of the mesh.
                Collections::SharedArray<Math::Matrix> offsets;
                Collections::SharedArray<Ptr<Scenes::TransformObject, 0>> bones;
            };

            const aiScene& scene;
            // The same scene when its meshes are freed as they are converted.
            aiScene* release;
            // Held by reference, so the message function and opener must outlive the converter, as
            // they do in the two functions below.
            const MessageFunction& messages;
            const StreamOpener& opener;
            TextureCache textures;
            LoadBudget* budget;
            std::vector<Ptr<Reflection::Material, 1>> materials;
            std::vector<Ptr<Scenes::AreaLight, 1>> areaLights;
            std::vector<MeshEntry> meshes;
            // Maps a node's library name to its program node; filled in ConvertNode, read by
            // cameras, lights, bones and animations.
            NodeTable nodes;
            std::vector<ModelEntry> models;
        };
    }

    Ptr<Scenes::TransformObject, 1> ConvertScene(const aiScene& scene, const String& name, const MessageFunction& messages,
                                                 const StreamOpener& opener)
    {
        // No freeing, no image worker and no budget, so nothing is charged and the scene is left
        // as it was.
        Converter converter(scene, messages, opener, nullptr, nullptr, nullptr);
        return converter.Run(name);
    }

    Ptr<Scenes::TransformObject, 1> ConvertSceneReleasingMeshes(aiScene& scene, const String& name, const MessageFunction& messages,
                                                                const StreamOpener& opener, ImageWorker* images, LoadBudget* budget)
    {
        // The scene is passed both as the read view and as the one whose meshes are freed.
        Converter converter(scene, messages, opener, &scene, images, budget);
        return converter.Run(name);
    }
}
