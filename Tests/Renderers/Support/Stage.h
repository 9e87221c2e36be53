#pragma once

#include "Core/Math/Transform.h"
#include "Core/Ptr.h"
#include "Scenes/Camera.h"
#include "Scenes/Image.h"
#include "Scenes/Mesh.h"
#include "Scenes/Model.h"
#include "Scenes/Scene.h"
#include "Scenes/TransformObject.h"

namespace Olvren::Reflection
{
    class Material;
}

namespace Olvren::Testing
{
    // A scene with a camera node under its root, looking along +z from position.
    struct Stage
    {
        Ptr<Scenes::Scene, 1> scene;
        Ptr<Scenes::TransformObject, 1> cameraNode;
        Ptr<Scenes::Camera, 1> camera;

        explicit Stage(const Math::Vector& position = Math::Vector(0, 0, 0));

        // A node under the root holding a model of mesh with material.
        Ptr<Scenes::Model, 1> Add(Ptr<Scenes::Mesh, 1> mesh, Ptr<Reflection::Material, 1> material,
                                  const Math::Transform& transform = Math::Transform());
        // A node under the root holding component.
        Ptr<Scenes::TransformObject, 1> AddNode(Ptr<Scenes::Component, 1> component,
                                                const Math::Transform& transform = Math::Transform());
    };

    Ptr<Scenes::Image, 1> FloatImage(int32_t width, int32_t height, float fill = -1.0f);
}
