/*
 * Checks that the photon-mapping renderer can be built from its class type and renders into float
 * images. In every scene shown it must leave each surface pixel at exactly zero, while pixels that
 * see only sky take the sky's radiance. The scenes come from the shared render-scene helpers.
 */
#include <gtest/gtest.h>

#include "Core/Ptr.h"
#include "Renderers/PhotonMaping.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Support/RenderScenes.h"

using namespace Olvren;
using namespace Olvren::RenderScenes;
using Math::Vector;
using Scenes::Color;

TEST(PhotonMaping, IsAFloatRendererCreatedByType)
{
    Ptr<Renderers::Renderer, 1> r(Renderers::PhotonMaping::ClassType()->CreateInstance<Renderers::Renderer>());
    ASSERT_TRUE(r);
    EXPECT_EQ(u"光子映射"_s, r->GetDisplayName());
    EXPECT_TRUE(r->UsesFloatImage());
}

TEST(PhotonMaping, SurfacesAreBlackAndTheSkyShowsThrough)
{
    const Color skyColour(0.2f, 0.4f, 0.6f);
    struct Case
    {
        const char* name;
        bool sky, glowing;
    } cases[] = {{"lit box", false, false}, {"glowing wall under a sky", true, true}, {"wall under a sky", true, false}};
    for (const Case& c : cases)
    {
        // Without a sky, the lit box fills the whole view. With one, a white wall from x = -10 to
        // 0 at z = 2 covers the left two of four columns, and the right two look out at the sky.
        TestScene scene = c.sky ? MakeScene(0.8f) : LitBox();
        if (c.sky)
        {
            // The wall fills the left half of the view.
            Ptr<Scenes::Model, 1> wall = AddModel(
                scene, Quad(Vector(-10, -10, 2), Vector(0, -10, 2), Vector(0, 10, 2), Vector(-10, 10, 2), Vector(0, 0, -1)),
                Color(1, 1, 1));
            if (c.glowing)
                AddAreaLight(*wall, Color(5, 5, 5));
            Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
            sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(skyColour)));
            scene.scene->sky = sky;
        }
        Renderers::PhotonMaping renderer;
        renderer.PixelSample = 4;
        renderer.FixedSeed = true;
        int32_t result = -1;
        Ptr<Scenes::Image, 1> image = RenderOwnKind(renderer, scene, 4, 4, &result);
        // Any other result stops this case, since its pixel checks would mean nothing.
        ASSERT_EQ(0, result) << c.name;
        const int32_t wallColumns = c.sky ? 2 : 4;
        const Color surfaces = BlockMean(*image, 0, 0, wallColumns, 4);
        EXPECT_EQ(0.0f, surfaces.r) << c.name;
        EXPECT_EQ(0.0f, surfaces.g) << c.name;
        EXPECT_EQ(0.0f, surfaces.b) << c.name;
        if (c.sky)
        {
            // The sky texture is constant, so every sample in the right half reads the same
            // colour, which must match within 1e-5 per channel.
            const Color open = BlockMean(*image, 2, 0, 4, 4);
            EXPECT_NEAR(skyColour.r, open.r, 1e-5f) << c.name;
            EXPECT_NEAR(skyColour.g, open.g, 1e-5f) << c.name;
            EXPECT_NEAR(skyColour.b, open.b, 1e-5f) << c.name;
        }
    }
}
