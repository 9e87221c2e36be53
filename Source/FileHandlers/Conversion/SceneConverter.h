#pragma once

#include <assimp/matrix4x4.h>

#include "Core/Collections/List.h"
#include "Core/Collections/Store.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/FileHandler.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"

struct aiScene;
struct aiMesh;
struct aiCamera;
struct aiLight;

namespace Olvren::FileHandlers
{
    class ImageWorker;
    class LoadBudget;

    // Ticks per second assumed for animations whose file gives no rate.
    inline constexpr double DefaultTicksPerSecond = 25.0;

    // A converted library mesh with the names and bind offsets of its bones, in bone order.
    struct MeshRecord
    {
        Ptr<Scenes::Mesh, 1> mesh;
        Collections::List<String> boneNames;
        Collections::Store<Math::Matrix> boneOffsets;
    };

    // The whole library scene as a detached tree: one node per library node (the root named name),
    // models with their materials and area lights, cameras, light nodes, bone links and one
    // Animation component with a clip per animation. Names that match no node, indices outside
    // the scene and meshes of points or lines are left out, with a warning where the file is at
    // fault. Empty, with an error message, for a tree deeper than MaxNodeDepth.
    Ptr<Scenes::TransformObject, 1> ConvertScene(const aiScene& scene, const String& name, const MessageFunction& messages,
                                                 const StreamOpener& opener);

    // The same tree as ConvertScene, but each library mesh is freed as soon as it is converted (its
    // faces before its vertices are read), so that the library's copy and the program's of a large
    // mesh never stand whole side by side. The scene's mesh slots are left null. Textures are
    // decoded by images when given (so that the load can be cancelled while one is decoded). With a
    // budget (that of the load which read the scene), each item is charged before it is built and
    // each library mesh released as it is freed; past the budget LoadBudget::Exceeded is thrown.
    Ptr<Scenes::TransformObject, 1> ConvertSceneReleasingMeshes(aiScene& scene, const String& name, const MessageFunction& messages,
                                                                const StreamOpener& opener, ImageWorker* images = nullptr,
                                                                LoadBudget* budget = nullptr);

    // Fills record from a mesh of triangles only (polygons the library split count as triangles).
    // False, leaving the record empty, for points or lines, an empty mesh, or a triangle that names
    // a vertex the mesh does not have (then with a warning). Bone weights on vertices the mesh
    // does not have are dropped with a warning.
    bool ConvertMesh(const aiMesh& mesh, MeshRecord& record, const MessageFunction& messages);
    // The same, freeing the mesh's faces once its triangles are taken when it converts.
    bool ConvertMeshReleasingFaces(aiMesh& mesh, MeshRecord& record, const MessageFunction& messages);

    // The library's column-vector matrix as a row-vector Matrix: the transpose, last column (0, 0, 0, 1).
    Math::Matrix ConvertMatrix(const aiMatrix4x4& m);

    // The rotation that turns +z into direction (any length); identity for a zero or non-finite direction.
    Math::Quaternion RotationFromDirection(const Math::Vector& direction);
    // The rotation that turns +z into forward and +y as close to up as possible.
    Math::Quaternion RotationFromFrame(const Math::Vector& forward, const Math::Vector& up);

    // Lens settings: the library's horizontal angle becomes the vertical one through the aspect
    // ratio; the focus is the length of the look-at vector.
    Ptr<Scenes::Camera, 1> ConvertCamera(const aiCamera& camera);
    // True when the camera does not look along +z with +y up, so that it needs a node of its own.
    bool CameraNeedsFrame(const aiCamera& camera);

    // A node holding a point, directional or spot light, placed at the light's position and
    // turned so that +z is the light's direction, with the larger of the library's diffuse and
    // specular colours as intensity; empty for any other kind of light.
    Ptr<Scenes::TransformObject, 1> ConvertLight(const aiLight& light);
}
