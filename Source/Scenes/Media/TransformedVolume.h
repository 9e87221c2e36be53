#pragma once

#include "Core/Math/Matrix.h"
#include "Scenes/Geometry/Transformed.h"

namespace Olvren::Scenes
{
    class Volume;

    // World-space record of one volume during a render. It keeps its node's world matrix and that matrix's full
    // inverse rather than decomposed transforms: a node scaled unevenly and then turned (or turned under an
    // unevenly scaled parent) maps its box to a sheared shape that no scale-rotate-translate inverse reaches,
    // and the preview draws the box through the whole matrix.
    template <>
    struct Transformed<Volume>
    {
        Math::Matrix worldToLocal;
        Math::Matrix localToWorld;
        Volume* object = nullptr;

        Transformed() = default;
        Transformed(Volume* object, const Math::Matrix& world)
            : worldToLocal(world.Invert()), localToWorld(world), object(object)
        {
        }
    };
}
