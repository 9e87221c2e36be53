#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    // Reads voxel models of the chunked ".vox" format (versions 150 and 200). The palette colours
    // of the voxels fill an RGBA grid that a textured volume spreads over a box of one unit per
    // voxel, centred on the node's origin.
    class VoxHandler : public FileHandler
    {
        OLVREN_OBJECT(VoxHandler, FileHandler, 1)

    public:
        VoxHandler() = default;
        ~VoxHandler() override;

        using FileHandler::Load;
        // The model's node, named after the file (or "VOX" for a stream that is no file), or empty
        // when the file cannot be read.
        Ptr<Scenes::TransformObject, 1> Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener) override;

        // One row: ".vox", loadable, not savable.
        static const Collections::Array<FileFormat>& Formats();

        // The grid's size is the only one in the file that no data backs, so it is bounded on its
        // own: voxel coordinates are bytes, so no voxel lies beyond 256 a side.
        static constexpr int32_t MaxSize = 256;
    };
}
