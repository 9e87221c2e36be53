/*
 * Turns a scene light into the view-space record the lighting shaders read. A standalone light
 * gives its node's origin as position, its node's local +Z as direction and its intensity as
 * colour, with the type chosen by its class. An area light becomes a point at its box centre, with
 * the box's mean extent in Theta.
 */
#include "Viewers/D3D11/Effects/LightInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Math/BoundingBox.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Lights/StandaloneLight.h"
#include "Viewers/D3D11/HalfRange.h"

namespace Olvren::Viewers
{
    namespace
    {
        void Store(float out[3], const Math::Vector& v)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }

        void Store(float out[3], const Scenes::Color& c)
        {
            // Each channel passes through WithinHalfRange before it reaches the record.
            out[0] = WithinHalfRange(c.r);
            out[1] = WithinHalfRange(c.g);
            out[2] = WithinHalfRange(c.b);
        }
    }

    bool GetLightInfo(const Scenes::Light* light, const Math::Matrix& view, LightInfo& info)
    {
        // Zeroing first means that on an early false return every field reads zero, and so does
        // any field a branch leaves unset.
        std::memset(&info, 0, sizeof(info));
        if (!light)
            return false;
        const Scenes::TransformObject* owner = light->GetTransformObject();
        // m takes the light's local coordinates into view space. A light with no node is placed by
        // view alone, so it sits at the world origin.
        const Math::Matrix m = owner ? owner->LocalToWorld() * view : view;

        if (dynamic_cast<const Scenes::StandaloneLight*>(light))
        {
            Store(info.Position, m.TransformPoint(Math::Vector(0, 0, 0)));
            const Math::Vector axis = m.TransformVector(Math::Vector(0, 0, 1));
            const float length = axis.Length();
            // A node scaled to nothing has no direction; zero is what the shaders get then.
            if (length > 0 && std::isfinite(length))
                Store(info.Direction, axis * (1.0f / length));
            Store(info.Color, light->Intensity);
            if (dynamic_cast<const Scenes::PointLight*>(light))
                info.Type = 2;
            else if (dynamic_cast<const Scenes::DirectLight*>(light))
                info.Type = 1;
            else if (const auto* spot = dynamic_cast<const Scenes::SpotLight*>(light))
            {
                info.Type = 3;
                info.Theta = spot->CosFalloffStart;
                info.Phi = spot->CosTotalWidth;
            }
            return true;
        }
        if (const auto* area = dynamic_cast<const Scenes::AreaLight*>(light))
        {
            info.Type = 2;
            Store(info.Color, light->Intensity);
            // The centre is found in the light's own space and moved as a point. The box is then
            // moved into view space and its three sides are averaged; for example, sides 2, 4 and
            // 6 give a Theta of 4.
            Scenes::BoundingBox box = area->GetBoundingBox();
            Store(info.Position, m.TransformPoint(box.Center()));
            box.Transform(m);
            const Math::Vector s = box.Size();
            info.Theta = (s.x + s.y + s.z) / 3.0f;
            return true;
        }
        return false;
    }
}
