#pragma once

#include "Core/Collections/Array.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    // Reads ".vol" density grids (version 3): a header with the resolution, the sample encoding
    // (32-bit float, 16-bit half float or byte), one or three channels and a world-space box,
    // then the samples, x fastest. The grid modulates a textured volume over the file's box.
    class VolHandler : public FileHandler
    {
        OLVREN_OBJECT(VolHandler, FileHandler, 1)

    public:
        VolHandler() = default;
        ~VolHandler() override;

        using FileHandler::Load;
        // The grid's node, named after the file (or "VOL" for a stream that is no file), or empty
        // when the file cannot be read.
        Ptr<Scenes::TransformObject, 1> Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener) override;

        // One row: ".vol", loadable, not savable.
        static const Collections::Array<FileFormat>& Formats();
    };
}
