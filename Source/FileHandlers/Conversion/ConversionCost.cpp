#include "FileHandlers/Conversion/ConversionCost.h"

#include <assimp/scene.h>

#include "Core/Math/Matrix.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/KeyframeAnimator.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/SkinWeight.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // An allocation's header and rounding, a hash-table row, a list slot: what each small
        // object costs beyond its own size.
        constexpr uint64_t Overhead = 64;

        uint64_t NameBytes(const aiString& name) { return uint64_t(name.length) * sizeof(char16_t) + Overhead; }

        using Animator = Scenes::KeyframeAnimator<Math::Transform>;
    }

    uint64_t ConvertedMeshBytes(const aiMesh& mesh)
    {
        const uint64_t vertices = mesh.mNumVertices;
        // The vertices, and as much again for the normals and tangents patched in.
        uint64_t bytes = sizeof(Scenes::Mesh) + Overhead + vertices * (sizeof(Scenes::Vertex) + 2 * sizeof(Math::Vector)) +
                         uint64_t(mesh.mNumFaces) * sizeof(Scenes::Index);
        if (mesh.mNumBones > 0)
        {
            bytes += vertices * sizeof(Scenes::SkinWeight);
            // Names and offsets while converting, then the offset and bone tables the models share.
            bytes += uint64_t(mesh.mNumBones) * (2 * sizeof(Math::Matrix) + sizeof(String) + sizeof(Ptr<Scenes::TransformObject, 0>));
            for (unsigned int b = 0; mesh.mBones && b < mesh.mNumBones; b++)
                bytes += mesh.mBones[b] ? NameBytes(mesh.mBones[b]->mName) : 0;
        }
        return bytes;
    }

    uint64_t ConvertedNodeBytes(const aiNode& node)
    {
        return sizeof(Scenes::TransformObject) + 2 * NameBytes(node.mName) + 4 * Overhead;
    }

    uint64_t ConvertedModelBytes(bool lit)
    {
        return sizeof(Scenes::Model) + 2 * Overhead + (lit ? sizeof(Scenes::AreaLight) + Overhead : 0);
    }

    uint64_t ConvertedItemBytes()
    {
        return sizeof(Reflection::GenericMaterial) + sizeof(Scenes::TransformObject) + 16 * Overhead;
    }

    uint64_t ConvertedAnimationBytes(const aiAnimation& animation)
    {
        uint64_t bytes = Overhead * 4;
        for (unsigned int c = 0; animation.mChannels && c < animation.mNumChannels; c++)
        {
            const aiNodeAnim* channel = animation.mChannels[c];
            if (!channel)
                continue;
            // Key lists grow by doubling, so up to twice the keys they hold.
            bytes += sizeof(Animator) + 4 * Overhead +
                     2 * (uint64_t(channel->mNumPositionKeys) * sizeof(Animator::PositionKey) +
                          uint64_t(channel->mNumRotationKeys) * sizeof(Animator::RotationKey) +
                          uint64_t(channel->mNumScalingKeys) * sizeof(Animator::ScaleKey));
        }
        return bytes;
    }
}
