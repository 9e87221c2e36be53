#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "Core/Math/Quaternion.h"
#include "Renderers/AmbientOcclusion.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Renderers;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using Olvren::Scenes::Color;
using namespace Olvren::Testing;

namespace
{
    // A grey room open towards the camera, a plate floating over its floor and one lamp a hand's width from the
    // far wall, so that the wall right behind it receives more than a float holds from a lamp of 3e38.
    Ptr<Scenes::Image, 1> RenderRoom(Renderer& r, float intensity, int32_t size,
                                     Ptr<Scenes::Light, 1> lamp = Ptr<Scenes::Light, 1>(new Scenes::PointLight()))
    {
        Stage stage(Vector(0, 0, -3));
        stage.Add(Square(Vector(0, 0, 2), Vector(0, 0, -1), 4), Diffuse(Color(0.5f)));
        stage.Add(Square(Vector(0, -2, 0), Vector(0, 1, 0), 4), Diffuse(Color(0.5f)));
        stage.Add(Square(Vector(0, 2, 0), Vector(0, -1, 0), 4), Diffuse(Color(0.5f)));
        stage.Add(Square(Vector(-2, 0, 0), Vector(1, 0, 0), 4), Diffuse(Color(0.5f)));
        stage.Add(Square(Vector(2, 0, 0), Vector(-1, 0, 0), 4), Diffuse(Color(0.5f)));
        stage.Add(Square(Vector(0.5f, -1, 0.8f), Vector(0, 1, 0), 0.5f), Diffuse(Color(0.5f)));
        lamp->Intensity = Color(intensity, intensity, intensity);
        stage.AddNode(Ptr<Scenes::Component, 1>(lamp), Transform(Vector(0.3f, 1.2f, 1.9f), Quaternion(), Vector::One));
        r.PixelSample = 16;
        r.FixedSeed = true;
        r.Seed = 5;
        auto image = FloatImage(size, size);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        return image;
    }
}

// A brighter lamp scales the picture: with the same seed the paths are the same, so a pixel that the unit lamp lights
// is lit by a huge one too, and by the same factor while that stays within the float range. A lamp of negative
// intensity (which nothing refuses) is held to the same range on its side: its picture is the negative one.
TEST(BrightLightTest, AHugeLampLeavesNoHoles)
{
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<Renderer>()> make;
        bool lamps;  // whether the renderer shows the lamp's light at all
    } renderers[] = {
        {"path", [] { return std::make_unique<PathTracing>(); }, true},
        {"bidirectional", [] { return std::make_unique<BidirectionalPathTracing>(); }, true},
        {"photon", [] { return std::make_unique<PhotonMaping>(); }, false},
        {"ao", [] { return std::make_unique<AmbientOcclusion>(); }, false},
    };
    // Both kinds of lamp that fall off with distance; the spot shines along its node's +z, at the far wall.
    const struct
    {
        const char* name;
        std::function<Ptr<Scenes::Light, 1>()> make;
    } lamps[] = {
        {"point", [] { return Ptr<Scenes::Light, 1>(new Scenes::PointLight()); }},
        {"spot", [] { return Ptr<Scenes::Light, 1>(new Scenes::SpotLight()); }},
    };
    const int32_t size = 24;
    for (const auto& lamp : lamps)
    {
        for (const auto& c : renderers)
        {
            SCOPED_TRACE(lamp.name);
            auto unit = c.make();
            auto dim = RenderRoom(*unit, 1, size, lamp.make());
            for (float intensity : {1e30f, 3e38f, -1e30f, -1e38f, -3e38f})
            {
                const float sign = intensity < 0 ? -1.0f : 1.0f;
                auto huge = c.make();
                auto bright = RenderRoom(*huge, intensity, size, lamp.make());
                int holes = 0, broken = 0, unscaled = 0;
                for (int32_t y = 0; y < size; y++)
                {
                    for (int32_t x = 0; x < size; x++)
                    {
                        const Scenes::Pixel a = dim->GetPixel(x, y), b = bright->GetPixel(x, y);
                        broken += !std::isfinite(b.r) || !std::isfinite(b.g) || !std::isfinite(b.b);
                        if (c.lamps)
                            holes += a.g > 0 && !(sign * b.g > 0);
                        else
                            holes += a.g > 0 && !(b.g > 0);
                        if (c.lamps && std::fabs(intensity) == 1e30f && a.g > 0)
                            unscaled += !(std::fabs(double(b.g) / double(intensity) / double(a.g) - 1) < 0.01);
                    }
                }
                EXPECT_EQ(broken, 0) << c.name << " " << intensity;
                EXPECT_EQ(holes, 0) << c.name << " " << intensity;
                EXPECT_EQ(unscaled, 0) << c.name << " " << intensity;
            }
        }
    }
}
