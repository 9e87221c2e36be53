#pragma once

#include "Scenes/Graph/Component.h"

namespace Olvren::Scenes
{
    // The lens of a viewpoint placed by its node: it looks along the node's +z with +y up, and its
    // view matrix is the node's WorldToLocal. One camera per node.
    class Camera : public Component
    {
        OLVREN_OBJECT(Camera, Component, 1)

    public:
        Camera() = default;
        ~Camera() override = default;

        bool CanAttach(TransformObject* target) override;

        // A thin lens is used when Aperture is greater than 1, focused at the distance Focus.
        float Aperture = 1.0f;
        float Focus = 1.0f;
        // Vertical, in radians.
        float FieldOfView = 0.7853982f;
    };
}
