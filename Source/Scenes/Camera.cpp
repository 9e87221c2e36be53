/*
 * A node can take a camera only while it has no camera yet.
 */
#include "Scenes/Camera.h"

#include "Scenes/TransformObject.h"

namespace Olvren::Scenes
{
    bool Camera::CanAttach(TransformObject* target) { return !target->GetComponent<Camera>(); }
}
