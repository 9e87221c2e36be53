/*
 * Maps a direction to one of six cube faces and a (u, v) on it, then reads that face's texture
 * scaled by Intensity. SelectFace tests the faces in a fixed order, and a later match overwrites
 * an earlier one. That is why ties go to X over Z over Y.
 */
#include "Scenes/Lights/SkyboxCube.h"

namespace Olvren::Scenes
{
    int SkyboxCube::SelectFace(const Math::Vector& d, float* u, float* v)
    {
        const float x = d.x, y = d.y, z = d.z;
        int face = -1;
        // A NaN component fails every comparison, because each face test involves all three
        // components, so face stays -1.
        if (y >= x && y >= z && y >= -x && y >= -z)
            face = PositiveY;
        if (y <= x && y <= z && y <= -x && y <= -z)
            face = NegativeY;
        if (z >= x && z >= y && z >= -x && z >= -y)
            face = PositiveZ;
        if (z <= x && z <= y && z <= -x && z <= -y)
            face = NegativeZ;
        if (x >= y && x >= z && x >= -y && x >= -z)
            face = PositiveX;
        if (x <= y && x <= z && x <= -y && x <= -z)
            face = NegativeX;
        switch (face)
        {
        case PositiveX:
            *u = (1 - z / x) / 2;
            *v = (1 - y / x) / 2;
            break;
        case NegativeX:
            *u = (1 - z / x) / 2;
            *v = (1 + y / x) / 2;
            break;
        case PositiveY:
            *u = (1 + x / y) / 2;
            *v = (1 + z / y) / 2;
            break;
        case NegativeY:
            *u = (1 - x / y) / 2;
            *v = (1 + z / y) / 2;
            break;
        case PositiveZ:
            *u = (1 + x / z) / 2;
            *v = (1 - y / z) / 2;
            break;
        case NegativeZ:
            *u = (1 + x / z) / 2;
            *v = (1 + y / z) / 2;
            break;
        default:
            *u = 0;
            *v = 0;
            break;
        }
        return face;
    }

    Color SkyboxCube::Radiance(const Math::Vector& d) const
    {
        float uv[2];
        int face = SelectFace(d, &uv[0], &uv[1]);
        if (face < 0)
            return Color();
        const Texture<2>* texture = Faces[face].Get();
        if (!texture)
            return MissingColor;
        Pixel p;
        texture->Evaluate(p, uv, 0);
        return Intensity * Color(p.r, p.g, p.b);
    }
}
