/*
 * Builds cameras and standalone lights from the library's descriptions, and turns direction
 * vectors into rotations for the nodes that carry them. RotationFromDirection gives the shortest
 * turn from +z onto a direction; RotationFromFrame adds an up vector and falls back to the former
 * when up cannot fix the roll. ConvertLight places its light component on a new node of its own,
 * and CameraNeedsFrame tells whether a camera's look and up vectors turn it away from the default
 * frame.
 */
#include <cmath>

#include <assimp/camera.h>
#include <assimp/light.h>

#include "FileHandlers/Conversion/SceneConverter.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        Math::Vector ToVector(const aiVector3D& v) { return Math::Vector(v.x, v.y, v.z); }

        bool IsUsable(float length) { return length > 0 && std::isfinite(length); }

        float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

        // Narrowest and widest angles that a projection accepts.
        constexpr float MinFieldOfView = 0.01f;
        constexpr float MaxFieldOfView = 3.1f;
    }

    // Half-way quaternion: for d = (1, 0, 0) the axis +z × d is (0, 1, 0) and w is 1 + 0, which
    // normalises to a quarter turn about y. A zero or non-finite direction gives the default
    // quaternion.
    Math::Quaternion RotationFromDirection(const Math::Vector& direction)
    {
        const float length = direction.Length();
        if (!IsUsable(length))
            return Math::Quaternion();
        const Math::Vector d = direction * (1.0f / length);
        // Half-way between +z and d; opposite directions have no half-way vector, so turn about x.
        if (d.z < -0.999999f)
            return Math::Quaternion(1, 0, 0, 0);
        const Math::Vector axis = Math::cross(Math::Vector::Forward, d);
        Math::Quaternion q(axis.x, axis.y, axis.z, 1 + d.z);
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Math::Quaternion(q.x / n, q.y / n, q.z / n, q.w / n);
    }

    Math::Quaternion RotationFromFrame(const Math::Vector& forward, const Math::Vector& up)
    {
        const float length = forward.Length();
        if (!IsUsable(length))
            return Math::Quaternion();
        const Math::Vector z = forward * (1.0f / length);
        Math::Vector x = Math::cross(up, z);
        const float side = x.Length();
        // Up parallel to forward, or a zero up (side 0 is not above 0), leaves no side vector, so
        // only the direction is used.
        if (!(side > 1e-6f * (up.Length())) || !std::isfinite(side))
            return RotationFromDirection(z);
        x = x * (1.0f / side);
        const Math::Vector y = Math::cross(z, x);
        // Rows are the images of the unit axes under row vectors.
        const Math::Matrix m(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1);
        return Math::Quaternion::FromMatrix(m);
    }

    Ptr<Scenes::Camera, 1> ConvertCamera(const aiCamera& camera)
    {
        Ptr<Scenes::Camera, 1> c(new Scenes::Camera());
        const float horizontal = camera.mHorizontalFOV;
        if (std::isfinite(horizontal) && horizontal > 0)
        {
            float vertical = horizontal;
            if (std::isfinite(camera.mAspect) && camera.mAspect > 0)
                vertical = 2 * std::atan(std::tan(horizontal * 0.5f) / camera.mAspect);
            if (std::isfinite(vertical))
                c->FieldOfView = std::fmin(std::fmax(vertical, MinFieldOfView), MaxFieldOfView);
        }
        // The look-at vector's length is taken as the focus distance; a zero or non-finite length
        // keeps the camera's own.
        const float focus = ToVector(camera.mLookAt).Length();
        if (IsUsable(focus))
            c->Focus = focus;
        return c;
    }

    // True when the rotation from the look and up vectors has a vector part beyond the tolerance,
    // that is when the camera does not already face the default frame.
    bool CameraNeedsFrame(const aiCamera& camera)
    {
        const Math::Quaternion q = RotationFromFrame(ToVector(camera.mLookAt), ToVector(camera.mUp));
        constexpr float tolerance = 1e-6f;
        return std::fabs(q.x) > tolerance || std::fabs(q.y) > tolerance || std::fabs(q.z) > tolerance;
    }

    Ptr<Scenes::TransformObject, 1> ConvertLight(const aiLight& light)
    {
        Ptr<Scenes::StandaloneLight, 1> l;
        switch (light.mType)
        {
        case aiLightSource_DIRECTIONAL:
            l = Ptr<Scenes::StandaloneLight, 1>(new Scenes::DirectLight());
            break;
        case aiLightSource_POINT:
            l = Ptr<Scenes::StandaloneLight, 1>(new Scenes::PointLight());
            break;
        case aiLightSource_SPOT:
        {
            auto* spot = new Scenes::SpotLight();
            l = Ptr<Scenes::StandaloneLight, 1>(spot);
            if (std::isfinite(light.mAngleInnerCone) && std::isfinite(light.mAngleOuterCone))
            {
                // With inner 0.6 and outer 0.4 radians the cosines are 0.825 and 0.921, so the
                // start is raised to 0.921 and the falloff band is empty.
                spot->CosFalloffStart = std::cos(light.mAngleInnerCone);
                spot->CosTotalWidth = std::cos(light.mAngleOuterCone);
                // A core wider than the cone would make the falloff run backwards.
                if (spot->CosFalloffStart < spot->CosTotalWidth)
                    spot->CosFalloffStart = spot->CosTotalWidth;
            }
            break;
        }
        // Ambient, area and other kinds give an empty pointer and no node.
        default:
            return Ptr<Scenes::TransformObject, 1>();
        }

        const String name = light.mName.length > 0 ? String::FromUtf8(std::string_view(light.mName.data, light.mName.length))
                                                   : u"Light"_s;
        // The library gives one light's colour once for diffuse and once for specular shading
        // (nearly always the same); the program's light has one intensity for every lobe, so adding
        // the two would double the light.
        l->Intensity = Scenes::Color(std::fmax(Finite(light.mColorDiffuse.r), Finite(light.mColorSpecular.r)),
                                     std::fmax(Finite(light.mColorDiffuse.g), Finite(light.mColorSpecular.g)),
                                     std::fmax(Finite(light.mColorDiffuse.b), Finite(light.mColorSpecular.b)));

        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(name));
        node->transform.position = ToVector(light.mPosition);
        // A point light keeps the node's default rotation; the library's direction is read only
        // for directional and spot lights.
        if (light.mType != aiLightSource_POINT)
            node->transform.rotation = RotationFromDirection(ToVector(light.mDirection));
        node->AddComponent(Ptr<Scenes::Component, 1>(l));
        return node;
    }
}
