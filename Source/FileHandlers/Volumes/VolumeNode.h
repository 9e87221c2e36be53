#pragma once

#include "Core/IO/Stream.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Voxel.h"

namespace Olvren::FileHandlers
{
    // The node that a voxel or density file becomes: named after the file (anonymous streams
    // take anonymousName), carrying a white textured volume of density 1 that spreads the grid
    // over bounds. Empty when the volume cannot be added.
    Ptr<Scenes::TransformObject, 1> MakeVolumeNode(const Ptr<IO::Stream, 1>& stream, const String& anonymousName,
                                                   const Ptr<Scenes::Voxel, 1>& grid, const Scenes::BoundingBox& bounds);
}
