#pragma once

#include "Core/Ptr.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // A sky read from six face textures around the scene. It has no importance distribution.
    class SkyboxCube : public Skybox
    {
        OLVREN_OBJECT(SkyboxCube, Skybox, 1)

    public:
        enum Face
        {
            PositiveX = 0,
            NegativeX = 1,
            PositiveY = 2,
            NegativeY = 3,
            PositiveZ = 4,
            NegativeZ = 5,
        };

        SkyboxCube() = default;
        ~SkyboxCube() override = default;

        // The face of the direction's major axis (ties go to X over Z over Y) at its face coordinates; a
        // face without texture gives MissingColor as it is, not scaled by the Intensity.
        Color Radiance(const Math::Vector& d) const override;

        // The face d falls on, or -1 for a direction with a not-a-number component; u, v are its face
        // coordinates.
        static int SelectFace(const Math::Vector& d, float* u, float* v);

        Color MissingColor;
        // +X, -X, +Y, -Y, +Z, -Z.
        Ptr<Texture<2>, 1> Faces[6];
    };
}
