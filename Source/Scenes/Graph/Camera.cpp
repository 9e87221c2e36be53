/*
 * Refuses a second camera on a node that already holds one.
 */
#include "Scenes/Graph/Camera.h"

#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    bool Camera::CanAttach(TransformObject* target) { return !target->GetComponent<Camera>(); }
}
