#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Support/EffectScenes.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::EffectTesting;
using Math::Vector;

namespace
{
    constexpr int Width = 160;
    constexpr int Height = 160;
    constexpr int LightingEffect = 1;

    class SelfShadowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (!preview.Ok())
                GTEST_SKIP() << "no software device: " << preview.error;
            viewer = preview.AddViewer(Width, Height);
        }

        // The lighting effect's linear image, left in the emission target while only it is on.
        std::vector<float> ReadLinear()
        {
            GPU::RenderTargetView* target = viewer->GetGBufferTargets()[D3D11SceneViewer::GBufferEmission];
            return ReadFloatTexture(preview.context, target->Texture());
        }

        // The frame as drawn, then the same view again with the light's map emptied: the lighting the
        // pixels would get if nothing shadowed them.
        void RenderWithAndWithoutShadow(Light* light, std::vector<float>& shadowed, std::vector<float>& open)
        {
            preview.manager->Update(0);
            shadowed = ReadLinear();
            D3D11ShadowMap* map = D3D11ShadowPass::FindShadowMap(*preview.manager, light);
            ASSERT_TRUE(map && map->mapView);
            const float none[4] = {D3D11ShadowMap::NoOccluder, 0, 0, 1};
            for (GPU::RenderTargetView* face : map->faces)
            {
                if (face)
                    preview.context->ClearRenderTargetView(face, none);
            }
            preview.context->GenerateMips(map->mapView);
            viewer->Render();
            open = ReadLinear();
        }

        // Saves the red channel scaled by its brightest value, for looking at.
        static void SaveLinear(const std::string& name, const std::vector<float>& image, float peak)
        {
            std::vector<uint8_t> rgba(image.size());
            for (size_t i = 0; i < image.size(); i += 4)
            {
                const float v = peak > 0 ? std::clamp(image[i] / peak, 0.0f, 1.0f) : 0.0f;
                rgba[i] = rgba[i + 1] = rgba[i + 2] = uint8_t(std::lround(v * 255));
                rgba[i + 3] = 255;
            }
            SavePng(name, rgba, Width, Height);
        }

        Preview preview;
        D3D11SceneViewer* viewer = nullptr;
    };

    enum class Kind
    {
        Directional,
        Spot,
        Point,
    };
}

TEST_F(SelfShadowTest, LitSurfacesOfSpheresAndToriDoNotShadowThemselves)
{
    // Nothing can shadow the lit half of a sphere; a torus lit along its axis has no lit point whose
    // path to the light crosses the ring. Every surface angle from facing the light to grazing it is
    // seen, at light distances that give the map coarse texels on the model.
    struct Case
    {
        const char* name;
        bool torus;
        Kind kind;
        Vector light;  // position (spot and point) or where a directional light shines from
        Vector target; // where the light points
        Vector eye;
    };
    const Case cases[] = {
        {"sphere, directional", false, Kind::Directional, Vector(4, 5, -2), Vector(), Vector(-1, 2.5f, -3.5f)},
        {"sphere, spot", false, Kind::Spot, Vector(6, 7, -3), Vector(), Vector(-1, 2.5f, -3.5f)},
        {"sphere, point", false, Kind::Point, Vector(5, 6, -2), Vector(), Vector(-1, 2.5f, -3.5f)},
        {"sphere, distant spot", false, Kind::Spot, Vector(16, 18, -8), Vector(), Vector(-1, 2.5f, -3.5f)},
        {"torus, directional", true, Kind::Directional, Vector(0, 8, 0), Vector(), Vector(0.5f, 4, -4.5f)},
        {"torus, spot", true, Kind::Spot, Vector(0, 8, 0), Vector(), Vector(0.5f, 4, -4.5f)},
        {"torus, point", true, Kind::Point, Vector(0, 5, 0), Vector(), Vector(0.5f, 4, -4.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Scene, 1> scene(new Scene());
        preview.manager->SetScene(scene);
        TransformObject* root = scene->root.Get();
        AddModel(root, c.torus ? MakeTorus(1, 0.4f, 96, 48) : MakeSphere(1, 96, 48));
        const Vector direction = (c.target - c.light).Normalize();
        const float distance = (c.target - c.light).Length();
        Light* light = nullptr;
        if (c.kind == Kind::Directional)
            light = AddLight<DirectLight>(root, c.light, direction, Color(3, 3, 3));
        else if (c.kind == Kind::Spot)
            light = AddLight<SpotLight>(root, c.light, direction, Color(3, 3, 3) * (distance * distance));
        else
            light = AddLight<PointLight>(root, c.light, direction, Color(3, 3, 3) * (distance * distance));
        viewer->SetCamera(AddCamera(root, c.eye, Vector()));
        for (int i = 0; i < 7; i++)
            viewer->SetEffectEnabled(i, i == LightingEffect);

        std::vector<float> shadowed, open;
        RenderWithAndWithoutShadow(light, shadowed, open);
        ASSERT_EQ(shadowed.size(), size_t(Width) * Height * 4);
        ASSERT_EQ(open.size(), shadowed.size());

        float peak = 0;
        for (size_t i = 0; i < open.size(); i += 4)
            peak = std::max(peak, open[i]);
        ASSERT_GT(peak, 0.1f);
        int lit = 0, darker = 0;
        float worst = 0;
        for (size_t i = 0; i < open.size(); i += 4)
        {
            if (!(open[i] > 0))
                continue;
            lit++;
            const float loss = (open[i] - shadowed[i]) / peak;
            worst = std::max(worst, loss);
            darker += loss > 0.02f;
        }
        EXPECT_GT(lit, Width * Height / 20);
        EXPECT_EQ(darker, 0) << "of " << lit << " lit pixels; the worst lost " << worst * 100 << " % of the peak";
        const std::string stem = std::string("SelfShadow-") + c.name;
        SaveLinear(stem + ".png", shadowed, peak);
        SaveLinear(stem + " unshadowed.png", open, peak);
    }
}
