#pragma once

#include "Core/Math/Color.h"
#include "Core/Math/Transform.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Media/HomogeneousVolume.h"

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
        // A node under the root holding a homogeneous medium filling box, its coefficients left at their defaults.
        Ptr<Scenes::HomogeneousVolume, 1> AddSlab(const Scenes::BoundingBox& box);
    };

    Ptr<Scenes::Image, 1> FloatImage(int32_t width, int32_t height, float fill = -1.0f);

    // Materials of constant colour.
    Ptr<Reflection::Material, 1> Diffuse(const Scenes::Color& albedo);
    Ptr<Reflection::Material, 1> Mirror(const Scenes::Color& reflectance);
    // Reflects nothing.
    Ptr<Reflection::Material, 1> Black();

    // A sky of the same radiance in every direction.
    void SetUniformSky(Scenes::Scene& scene, const Scenes::Color& radiance);

    // A square of half-size h centred at centre, facing the unit axis direction normal (±x, ±y or ±z).
    Ptr<Scenes::Mesh, 1> Square(const Math::Vector& centre, const Math::Vector& normal, float h);

    // The mean of channel c (0 red, 1 green, 2 blue) over the pixels [x0, x1) × [y0, y1).
    double Mean(const Scenes::Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int c = 0);
    bool AllFinite(const Scenes::Image& image);
}
