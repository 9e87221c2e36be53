#pragma once

#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"

namespace Olvren::Renderers
{
    class Renderer;
}

namespace Olvren::RenderScenes
{
    // A scene with one camera at the origin looking along +z (its node is the root's first child).
    struct TestScene
    {
        Ptr<Scenes::Scene, 1> scene;
        Ptr<Scenes::Camera, 1> camera;
    };

    TestScene MakeScene(float fieldOfView = 0.7853982f, const Math::Vector& cameraPosition = Math::Vector());

    // The quad a, b, c, d (two triangles a b c and a c d) with every vertex normal set to normal.
    Ptr<Scenes::Mesh, 1> Quad(const Math::Vector& a, const Math::Vector& b, const Math::Vector& c,
                              const Math::Vector& d, const Math::Vector& normal);
    // The faces of the box from lo to hi, normals pointing inwards; without the top face (y = hi.y) when
    // open is set.
    Ptr<Scenes::Mesh, 1> InwardBox(const Math::Vector& lo, const Math::Vector& hi, bool open = false);

    // A model of mesh with a diffuse material of the given albedo, on a new node under the root.
    Ptr<Scenes::Model, 1> AddModel(TestScene& s, const Ptr<Scenes::Mesh, 1>& mesh, const Scenes::Color& albedo);
    // Makes model glow with intensity on both sides.
    void AddAreaLight(Scenes::Model& model, const Scenes::Color& intensity);
    // A point light at position (the node's position) on a new node under the root.
    void AddPointLight(TestScene& s, const Math::Vector& position, const Scenes::Color& intensity);

    // A room around the camera: the box from (-1, -1, -1) to (1, 1, 3) with grey walls whose whole ceiling
    // glows with light, seen from (0, 0, -0.9).
    TestScene LitBox(const Scenes::Color& light = Scenes::Color(1, 1, 1));

    // Renders s into a new float image of the given size.
    Ptr<Scenes::Image, 1> RenderFloat(Renderers::Renderer& renderer, TestScene& s, int32_t width, int32_t height,
                                      int32_t* result = nullptr);
    // Renders s into a new image of the renderer's own kind (float or 8-bit RGB).
    Ptr<Scenes::Image, 1> RenderOwnKind(Renderers::Renderer& renderer, TestScene& s, int32_t width, int32_t height,
                                        int32_t* result = nullptr);

    // Mean of the three channels over the pixels of the block (x0, y0) to (x1, y1), ends excluded.
    Scenes::Color BlockMean(const Scenes::Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    bool AllFinite(const Scenes::Image& image);
}
