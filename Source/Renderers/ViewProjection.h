#pragma once

#include "Core/Math/Matrix.h"

namespace Olvren::Scenes
{
    class Camera;
    class Scene;

    // The camera's view matrix (the inverse of its node's world matrix; identity for a camera without a node)
    // and a perspective projection whose near and far planes enclose the scene's bounds as seen from the
    // camera. Shared by the offline renderer and the preview.
    void GetViewProjection(const Camera& camera, const Scene* scene, Math::Matrix& view, Math::Matrix& projection,
                           float aspect);
}
