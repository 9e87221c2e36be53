#pragma once

#include "Core/Math/BoundingBox.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    class Skybox;

    // The sky and the root node, named "Root".
    class Scene : public Object
    {
        OLVREN_OBJECT(Scene, Object, 1)

    public:
        Scene();
        ~Scene() override;

        // The sky first, then the node tree from the root (whatever the root's enabled flag says).
        void Update(float time);
        // The root's bounds through the root's own transform; BoundingBox::Empty without a root.
        BoundingBox GetBoundingBox() const;

        Ptr<Skybox, 1> sky;
        Ptr<TransformObject, 1> root;
    };
}
