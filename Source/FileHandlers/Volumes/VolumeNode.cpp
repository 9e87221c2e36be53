/*
 * Builds the scene node shared by the volume readers: a TransformObject with one Texture3DVolume
 * whose voxel texture samples the grid across the given box.
 */
#include "FileHandlers/Volumes/VolumeNode.h"

#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "Scenes/Textures/VoxelTexture.h"

namespace Olvren::FileHandlers
{
    Ptr<Scenes::TransformObject, 1> MakeVolumeNode(const Ptr<IO::Stream, 1>& stream, const String& anonymousName,
                                                   const Ptr<Scenes::Voxel, 1>& grid, const Scenes::BoundingBox& bounds)
    {
        String name = anonymousName;
        // Only a file stream gives a name: its file name without the extension, for example
        // "smoke" for a path ending in smoke.vol.
        if (const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get()))
            name = IO::Path::GetFileNameWithoutExtension(file->GetPath());
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(name));
        Ptr<Scenes::Texture3DVolume, 1> volume = node->AddComponent<Scenes::Texture3DVolume>();
        if (!volume)
            return Ptr<Scenes::TransformObject, 1>();
        volume->bounds = bounds;
        volume->texture = Ptr<Scenes::Texture<3>, 1>(new Scenes::VoxelTexture(grid));
        // Absorption, scattering and emission are white, g is 0 and density is 1. Only the texture
        // carries the file's data.
        volume->absorption = Scenes::Color(1, 1, 1);
        volume->scattering = Scenes::Color(1, 1, 1);
        volume->emission = Scenes::Color(1, 1, 1);
        volume->g = 0;
        volume->density = 1;
        return node;
    }
}
