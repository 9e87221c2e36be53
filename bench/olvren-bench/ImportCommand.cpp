/*
 * Loads one scene file and prints its load time, its counts and the peak memory. Census walks the
 * loaded tree depth-first, counting nodes, lights and cameras. It counts meshes and materials by
 * pointer identity, so a mesh or material shared by several models counts once. Only the file path
 * may follow the command.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "Arguments.h"
#include "Commands.h"
#include "SceneFile.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/Light.h"

namespace OlvrenBench
{
    using namespace Olvren;

    namespace
    {
        // Meshes and materials that several models share count once, with their triangles and vertices.
        struct Census
        {
            // objects counts every node visited, the root included. Disabled nodes and components
            // are counted too.
            int64_t objects = 0, triangles = 0, vertices = 0, lights = 0, cameras = 0;
            // Pointer sets make shared meshes and materials count once.
            std::unordered_set<const void*> meshes, materials;

            void Visit(const Scenes::TransformObject& node)
            {
                objects++;
                for (int32_t i = 0; i < node.ComponentCount(); i++)
                {
                    const Scenes::Component* component = node.GetComponent(i).Get();
                    if (const auto* model = dynamic_cast<const Scenes::Model*>(component))
                    {
                        // insert reports true only the first time, so a mesh used by three models
                        // adds its triangles and vertices once.
                        if (model->mesh && meshes.insert(model->mesh.Get()).second)
                        {
                            triangles += model->mesh->TriangleCount();
                            vertices += model->mesh->VertexCount();
                        }
                        if (model->material)
                            materials.insert(model->material.Get());
                    }
                    else if (dynamic_cast<const Scenes::Light*>(component))
                        lights++;
                    else if (dynamic_cast<const Scenes::Camera*>(component))
                        cameras++;
                }
                for (int32_t i = 0; i < node.ChildCount(); i++)
                {
                    // Null children are skipped.
                    if (const Scenes::TransformObject* child = node.GetChild(i).Get())
                        Visit(*child);
                }
            }
        };
    }

    int RunImport(Arguments& args)
    {
        // Exactly one word, the file path, must follow "import".
        if (args.AtEnd())
            throw BadOption("import needs a file");
        const std::string path = args.Take();
        if (!args.AtEnd())
            throw BadOption("unexpected word \"" + args.Take() + "\"");

        LoadReport report;
        // LoadFile fills report with the load time and warning count.
        Ptr<Scenes::TransformObject, 1> tree = LoadFile(path, &report);
        Census census;
        census.Visit(*tree);
        std::printf("import: %.1f ms, objects %lld, meshes %zu, triangles %lld, vertices %lld, materials %zu, lights %lld, "
                    "cameras %lld, warnings %d, peak %ld MB\n",
                    report.milliseconds, static_cast<long long>(census.objects), census.meshes.size(),
                    static_cast<long long>(census.triangles), static_cast<long long>(census.vertices), census.materials.size(),
                    static_cast<long long>(census.lights), static_cast<long long>(census.cameras), int(report.warnings), PeakMegabytes(true));
        return 0;
    }
}
