#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Math/Matrix.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Pixel.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    class D3D11SceneManager;
    class D3D11SceneViewer;
}

// Small scenes and a headless preview for the shadow and effect tests.
namespace Olvren::Viewers::EffectTesting
{
    // A software device, a scene manager over it and (optionally) one viewer of the given size.
    struct Preview
    {
        Preview();
        ~Preview();
        bool Ok() const { return device && context && manager; }
        D3D11SceneViewer* AddViewer(int width, int height);

        GPU::Device* device = nullptr;
        GPU::DeviceContext* context = nullptr;
        D3D11SceneManager* manager = nullptr;
        std::string error;
    };

    // A test over a preview with an empty scene set on its manager; skipped where no software device exists.
    class PreviewTest : public ::testing::Test
    {
    protected:
        void SetUp() override;

        Preview preview;
        Ptr<Scenes::Scene, 1> scene;
    };

    // A square in the xz plane, centred on the origin, facing +y.
    Ptr<Scenes::Mesh, 1> MakeFloor(float halfSize);
    // An axis-aligned box between min and max.
    Ptr<Scenes::Mesh, 1> MakeBox(const Math::Vector& min, const Math::Vector& max);
    // Smoothly shaded, centred on the origin: a sphere, and a torus lying in the xz plane around the y axis.
    Ptr<Scenes::Mesh, 1> MakeSphere(float radius, int slices, int stacks);
    Ptr<Scenes::Mesh, 1> MakeTorus(float ringRadius, float tubeRadius, int segments, int sides);

    // A node under parent whose +z looks along direction from position.
    Ptr<Scenes::TransformObject, 1> AddNode(Scenes::TransformObject* parent, const Math::Vector& position,
                                            const Math::Vector& direction = Math::Vector(0, 0, 1),
                                            const Math::Vector& up = Math::Vector(0, 1, 0));
    Scenes::Model* AddModel(Scenes::TransformObject* parent, const Ptr<Scenes::Mesh, 1>& mesh,
                            const Math::Vector& position = Math::Vector());

    template <class L>
    L* AddLight(Scenes::TransformObject* parent, const Math::Vector& position, const Math::Vector& direction,
                const Scenes::Color& intensity)
    {
        Ptr<Scenes::TransformObject, 1> node = AddNode(parent, position, direction,
                                                       std::abs(direction.y) > 0.9f ? Math::Vector(0, 0, 1)
                                                                                    : Math::Vector(0, 1, 0));
        Ptr<L, 1> light = node->AddComponent<L>();
        light->Intensity = intensity;
        return light.Get();
    }

    Scenes::Camera* AddCamera(Scenes::TransformObject* parent, const Math::Vector& eye, const Math::Vector& target);

    // A sphere-mapped sky of intensity 1 over an image of width x height float texels, each coloured by texel(x, y).
    Ptr<Scenes::SkyboxSphere, 1> MakeSphereSky(int width, int height,
                                               const std::function<Scenes::Pixel(int x, int y)>& texel);
    // The pixel of a width x height view that a world point falls on, through the viewer's matrices of the
    // last frame; false behind the eye or outside the view.
    bool PixelOf(const D3D11SceneViewer* viewer, int width, int height, const Math::Vector& p, int& x, int& y);

    // Texel values of a float colour texture (R32 or R16 float formats, 1 to 4 channels), as RGBA.
    std::vector<float> ReadFloatTexture(GPU::DeviceContext* context, GPU::Texture2D* texture,
                                        uint32_t subresource = 0);
    // The viewer's back buffer as RGBA8 rows, top first.
    std::vector<uint8_t> ReadBackBuffer(GPU::DeviceContext* context, D3D11SceneViewer* viewer);
    // Saves RGBA8 rows as a PNG into the folder named by OLVREN_TEST_FRAMES, when it is set.
    void SavePng(const std::string& name, const std::vector<uint8_t>& rgba, int width, int height);
}
