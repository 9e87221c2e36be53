/*
 * Derives a camera's view matrix and a projection whose depth range follows the scene box after
 * that box is moved into view space.
 */
#include "Renderers/ViewProjection.h"

#include <algorithm>

#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    void GetViewProjection(const Camera& camera, const Scene* scene, Math::Matrix& view, Math::Matrix& projection,
                           float aspect)
    {
        const TransformObject* owner = camera.GetTransformObject();
        view = owner ? owner->LocalToWorld().Invert() : Math::Matrix();

        float nearPlane = 1.0f, farPlane = 2.0f;
        BoundingBox box = scene ? scene->GetBoundingBox() : BoundingBox::Empty;
        // An empty box, including the one used without a scene, keeps the default planes 1 and 2.
        if (box.min != box.max)
        {
            box.Transform(view);
            const float d = (box.max - box.min).Length();
            const float zm = (box.min.z + box.max.z) * 0.5f;
            // Each plane sits one diagonal from the box's depth centre and stays positive. For
            // example, d = 10 and zm = 4 give near 0.01, since 4 − 10 is negative, and far 14.
            nearPlane = std::max(zm - d, 0.001f * d);
            farPlane = std::max(zm + d, 0.002f * d);
            // Forces a gap of at least 0.1. The sum is formed in double, but casting it back to
            // float may still round it to nearPlane.
            if (double(farPlane) < double(nearPlane) + 0.1)
                farPlane = float(double(nearPlane) + 0.1);
            // Far from a small scene both planes round to one float.
            if (farPlane == nearPlane)
                farPlane = nearPlane * 1.001f;
        }
        projection = Math::Matrix::CreatePerspectiveFieldOfView(camera.FieldOfView, aspect, nearPlane, farPlane);
    }
}
