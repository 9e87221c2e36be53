/*
 * Tests for the D3D11 shadow pass. Each test builds a scene, calls the manager's Update (which
 * draws the maps), finds the light's map with FindShadowMap and reads texels back from the GPU.
 * The tests read a map texel as the distance from the light's eye to the nearest caster, or
 * NoOccluder where nothing was drawn. Point and area lights get cube maps whose six faces are
 * array slices; directional and spot lights get a single face. The tests also check the
 * projections, float precision, map replacement and removal, empty scenes, and that the pass
 * leaves the bound viewport as it found it.
 */
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Support/EffectScenes.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::EffectTesting;
using Math::Matrix;
using Math::Vector;

namespace
{
    // Texel takes MapSize as the row width, so the maps are read as MapSize texels wide.
    constexpr int MapSize = D3D11ShadowMap::Size;

    class ShadowMapTest : public PreviewTest
    {
    protected:
        // Returns whatever map the manager keeps for this light address; a null result fails the
        // ASSERT_NE checks that follow.
        D3D11ShadowMap* MapOf(Light* light) { return D3D11ShadowPass::FindShadowMap(*preview.manager, light); }

        // Texel of face (array slice) at level 0.
        float Texel(D3D11ShadowMap* map, int face, int x, int y)
        {
            // A missing map or view gives NaN, so the comparisons fail instead of dereferencing
            // null.
            GPU::Texture2D* texture = map && map->mapView ? map->mapView->Texture() : nullptr;
            if (!texture)
                return NAN;
            const uint32_t levels = texture->Desc().MipLevels;
            // Subresources are numbered mip + slice * MipLevels, so face * levels is level 0 of
            // that slice; with 10 levels, face 3 is subresource 30.
            std::vector<float> texels = ReadFloatTexture(preview.context, texture, uint32_t(face) * levels);
            // The readback holds four floats per texel, and the distance is the first of them.
            return texels.empty() ? NAN : texels[(size_t(y) * MapSize + x) * 4];
        }
    };

    // A slab above a floor, seen by a directional light shining straight down; the slab comes first
    // in the model list, so with writes or tests left off the floor drawn after it would win.
    struct SlabScene
    {
        DirectLight* light;
        float slabTop;
        // The distances the tests expect are measured from here, so they hold only if the pass
        // draws the directional map from this point.
        Vector eye; // where the map is drawn from
    };

    // The slab is 0.5 thick from height up and 2 * halfSize wide, so height 5 gives slabTop 5.5.
    SlabScene BuildSlab(Scene& scene, float height, float halfSize = 2, float floorHalfSize = 10)
    {
        TransformObject* root = scene.root.Get();
        AddModel(root, MakeBox(Vector(-halfSize, height, -halfSize), Vector(halfSize, height + 0.5f, halfSize)));
        AddModel(root, MakeFloor(floorHalfSize));
        SlabScene s;
        s.light = AddLight<DirectLight>(root, Vector(0, 50, 0), Vector(0, -1, 0), Color(1, 1, 1));
        s.slabTop = height + 0.5f;
        const BoundingBox bounds = scene.GetBoundingBox();
        // r is the radius of the sphere around the scene's bounding box, and the eye sits one
        // radius above its centre.
        const float r = bounds.Size().Length() * 0.5f;
        s.eye = bounds.Center() + Vector(0, r, 0);
        return s;
    }
}

// Each case binds a depth or blend state before the pass runs. The map must still hold the slab's
// distance, so the pass has to bind its own state.
TEST_F(ShadowMapTest, DirectionalMapHoldsTheNearestCasterWhateverStateTheFrameLeftBound)
{
    SlabScene s = BuildSlab(*scene, 5);
    struct Case
    {
        const char* name;
        GPU::DepthStencilDesc depth;
        bool additive;
    };
    // Each case starts from default descriptions and changes only the fields named.
    std::vector<Case> cases(5);
    cases[0].name = "defaults";
    cases[1].name = "no depth (the viewer's final copy)";
    cases[1].depth.DepthEnable = false;
    cases[1].depth.DepthWriteMask = false;
    cases[2].name = "depth test without writes (volumes)";
    cases[2].depth.DepthWriteMask = false;
    cases[3].name = "greater";
    cases[3].depth.DepthFunc = GPU::ComparisonFunc::Greater;
    cases[4].name = "additive blending (lighting effects)";
    cases[4].additive = true;

    // Straight down from the eye, the first surface hit is the slab top.
    const float expected = s.eye.y - s.slabTop;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GPU::DepthStencilState* depth = preview.device->CreateDepthStencilState(c.depth);
        GPU::BlendDesc blendDesc;
        blendDesc.RenderTarget[0].BlendEnable = c.additive;
        blendDesc.RenderTarget[0].SrcBlend = GPU::Blend::One;
        blendDesc.RenderTarget[0].DestBlend = GPU::Blend::One;
        GPU::BlendState* blend = preview.device->CreateBlendState(blendDesc);
        preview.context->OMSetDepthStencilState(depth, 0);
        preview.context->OMSetBlendState(blend, nullptr, 0xFFFFFFFFu);
        preview.manager->Update(0);
        // The states are released only after Update, which has already run the pass with them
        // bound.
        GPU::SafeRelease(depth);
        GPU::SafeRelease(blend);

        D3D11ShadowMap* map = MapOf(s.light);
        ASSERT_NE(map, nullptr);
        // The tolerance is 0.1 % of the distance.
        EXPECT_NEAR(Texel(map, 0, MapSize / 2, MapSize / 2), expected, 1e-3f * expected);
        // Outside the slab the floor is the nearest caster.
        EXPECT_GT(Texel(map, 0, MapSize / 2 + 100, MapSize / 2), expected + 4.9f);
    }
}

// m11 = m22 = 1/r maps the scene sphere's radius to the clip edge. m33 = 1/(2r) maps the diameter,
// from the eye one radius above the centre down to the far side, onto depth 0 to 1.
TEST_F(ShadowMapTest, DirectionalMapMatricesCoverTheSceneSphere)
{
    SlabScene s = BuildSlab(*scene, 5);
    preview.manager->Update(0);
    D3D11ShadowMap* map = MapOf(s.light);
    ASSERT_NE(map, nullptr);
    const float r = scene->GetBoundingBox().Size().Length() * 0.5f;
    EXPECT_FLOAT_EQ(map->projection.m11, 1 / r);
    EXPECT_FLOAT_EQ(map->projection.m22, 1 / r);
    EXPECT_FLOAT_EQ(map->projection.m33, 1 / (2 * r));
    EXPECT_FALSE(map->IsCube());
    GPU::ShaderResourceViewDesc desc;
    map->mapView->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, GPU::ViewDimension::Texture2D);
    EXPECT_EQ(map->mapView->Texture()->Desc().Format, GPU::Format::R32_FLOAT);
}

// With heights near 3000 and a 2000-wide floor, a float32 map still has to resolve 0.05.
TEST_F(ShadowMapTest, DistancesKeepCentimetrePrecisionFarFromTheLight)
{
    // A scene measured in centimetres: half floats would step by 0.5 to 4 units out here.
    SlabScene s = BuildSlab(*scene, 3000.3f, 900, 2000);
    preview.manager->Update(0);
    D3D11ShadowMap* map = MapOf(s.light);
    const float r = scene->GetBoundingBox().Size().Length() * 0.5f;
    EXPECT_NEAR(Texel(map, 0, MapSize / 2, MapSize / 2), s.eye.y - s.slabTop, 0.05f);
    // The floor seen slantwise off the map's centre: the length of the texel's view position.
    const double x = (400.5 / 256 - 1) * r, y = 0.5 / 256 * r, z = s.eye.y;
    EXPECT_NEAR(Texel(map, 0, 400, MapSize / 2), std::sqrt(x * x + y * y + z * z), 0.05);
}

// The faces follow the D3D cube order +X, -X, +Y, -Y, +Z, -Z, so slice 3 looks down and slice 2
// looks up.
TEST_F(ShadowMapTest, PointLightDrawsSixFacesAndStoresThePlusZView)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    auto* light = AddLight<PointLight>(root, Vector(0, 3, 0), Vector(0, 0, 1), Color(1, 1, 1));
    preview.manager->Update(0);

    D3D11ShadowMap* map = MapOf(light);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->IsCube());
    GPU::ShaderResourceViewDesc desc;
    map->mapView->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, GPU::ViewDimension::TextureCube);
    for (GPU::RenderTargetView* face : map->faces)
        EXPECT_NE(face, nullptr);
    // The stored view is compared with a look-at built from the light's position and its direction
    // argument.
    EXPECT_EQ(map->view, Matrix::CreateLookAt(Vector(0, 3, 0), Vector(0, 0, 1), Vector(0, 1, 0)));

    // Straight down (face -Y) the floor is 3 away; straight up (+Y) nothing was drawn.
    EXPECT_NEAR(Texel(map, 3, MapSize / 2, MapSize / 2), 3.0f, 0.01f);
    EXPECT_EQ(Texel(map, 2, MapSize / 2, MapSize / 2), D3D11ShadowMap::NoOccluder);
}

// The box surrounds the light's position at (0, 3, 0). If it were drawn, every face would see the
// box's inside at about 0.5 instead of the floor.
TEST_F(ShadowMapTest, AreaLightLeavesItsOwnModelOutWithoutSwitchingItOff)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    Model* emitter = AddModel(root, MakeBox(Vector(-0.5f, 2.5f, -0.5f), Vector(0.5f, 3.5f, 0.5f)));
    Ptr<AreaLight, 1> area(new AreaLight());
    area->Intensity = Color(1, 1, 1);
    ASSERT_TRUE(emitter->SetAreaLight(area));

    preview.manager->Update(0);

    D3D11ShadowMap* map = MapOf(area.Get());
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->IsCube());
    // The emitter must still be enabled after the pass has left it out.
    EXPECT_TRUE(emitter->enabled);
    // Down from the box's centre the floor is seen, not the box around the light.
    EXPECT_NEAR(Texel(map, 3, MapSize / 2, MapSize / 2), 3.0f, 0.01f);
    EXPECT_EQ(Texel(map, 2, MapSize / 2, MapSize / 2), D3D11ShadowMap::NoOccluder);
}

TEST_F(ShadowMapTest, SpotLightUsesAQuarterPiFieldWhateverItsCone)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    auto* spot = AddLight<SpotLight>(root, Vector(0, 4, 0), Vector(0, -1, 0), Color(1, 1, 1));
    // The cone is 1.2 radians wide, much wider than the map's field.
    spot->CosTotalWidth = std::cos(1.2f);
    spot->CosFalloffStart = std::cos(1.0f);
    preview.manager->Update(0);
    D3D11ShadowMap* map = MapOf(spot);
    ASSERT_NE(map, nullptr);
    // For a perspective projection m22 = 1 / tan(fov / 2), so a fov of pi/4 gives 1 / tan(pi/8).
    EXPECT_NEAR(map->projection.m22, 1 / std::tan(float(M_PI / 8)), 1e-4f);
    EXPECT_NEAR(Texel(map, 0, MapSize / 2, MapSize / 2), 4.0f, 0.01f);
}

TEST_F(ShadowMapTest, LightThatChangesKindUnderOneAddressGetsAFreshMap)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    auto* direct = AddLight<DirectLight>(root, Vector(0, 5, 0), Vector(0, -1, 0), Color(1, 1, 1));
    auto* point = AddLight<PointLight>(root, Vector(0, 3, 0), Vector(0, 0, 1), Color(1, 1, 1));
    preview.manager->Update(0);

    // What a freed directional light's map would look like to a point light born at its address.
    SceneManager::ShadowMaps& maps = preview.manager->GetShadowMaps();
    // This copies the directional light's 2D map into the point light's slot before drawing that
    // light alone.
    Ptr<ShadowMap, 1> directMap = maps[direct];
    maps[point] = directMap;
    preview.manager->GetShadowPass()->RenderShadowMap(*preview.manager, point);

    D3D11ShadowMap* map = MapOf(point);
    ASSERT_NE(map, nullptr);
    // The pass must notice that the stored map is not a cube and replace it, rather than draw six
    // faces into one 2D texture.
    EXPECT_TRUE(map->IsCube());
    GPU::ShaderResourceViewDesc desc;
    ASSERT_NE(map->mapView, nullptr);
    map->mapView->GetDesc(&desc);
    EXPECT_EQ(desc.ViewDimension, GPU::ViewDimension::TextureCube);
    EXPECT_NEAR(Texel(map, 3, MapSize / 2, MapSize / 2), 3.0f, 0.01f);
}

TEST_F(ShadowMapTest, LightThatDiesLosesItsMap)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    Ptr<TransformObject, 1> node = AddNode(root, Vector(0, 3, 0));
    Ptr<PointLight, 1> light = node->AddComponent<PointLight>();
    light->Intensity = Color(1, 1, 1);
    preview.manager->Update(0);
    // The address is kept only as a key to look up after the light is gone, and it is never
    // dereferenced.
    PointLight* address = light.Get();
    ASSERT_NE(MapOf(address), nullptr);

    // Both the light and its node must drop every reference held here, and the node must be
    // detached, before the next Update can drop the map.
    light = nullptr;
    root->RemoveChild(node.Get());
    node = nullptr;
    preview.manager->Update(0);
    // IndexOfKey returns a negative index when the key is absent.
    EXPECT_LT(preview.manager->GetShadowMaps().IndexOfKey(address), 0);
}

TEST_F(ShadowMapTest, SceneWithoutExtentGetsMapsThatShadowNothing)
{
    // A new scene holding one light: its bounds are empty, r = 0.
    struct Case
    {
        const char* name;
        std::function<Light*(TransformObject*)> make;
        int faces;
    };
    const Case cases[] = {
        {"point", [](TransformObject* r) { return AddLight<PointLight>(r, Vector(1, 2, 3), Vector(0, 0, 1), Color(1, 1, 1)); }, 6},
        {"direct", [](TransformObject* r) { return AddLight<DirectLight>(r, Vector(0, 0, 0), Vector(0, -1, 0), Color(1, 1, 1)); }, 1},
        {"spot", [](TransformObject* r) { return AddLight<SpotLight>(r, Vector(0, 0, 0), Vector(0, -1, 0), Color(1, 1, 1)); }, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh scene for each case keeps the earlier lights out of the bounds.
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        Light* light = c.make(scene->root.Get());
        preview.manager->Update(0);
        D3D11ShadowMap* map = MapOf(light);
        ASSERT_NE(map, nullptr);
        // This reads sixteen floats from m11, which assumes the matrix stores its elements
        // contiguously in that order.
        const float* v = &map->view.m11;
        const float* p = &map->projection.m11;
        // With r = 0 the projection divides by the radius, and the test requires every entry to
        // stay finite.
        for (int i = 0; i < 16; i++)
            EXPECT_TRUE(std::isfinite(v[i]) && std::isfinite(p[i]));
        for (int face = 0; face < c.faces; face++)
        {
            // A corner and an off-centre texel are sampled on every face, and none may hold a
            // drawn distance.
            EXPECT_EQ(Texel(map, face, 0, 0), D3D11ShadowMap::NoOccluder);
            EXPECT_EQ(Texel(map, face, MapSize / 2, MapSize / 3), D3D11ShadowMap::NoOccluder);
        }
    }
}

TEST_F(ShadowMapTest, ViewportIsRestoredAfterThePass)
{
    SlabScene s = BuildSlab(*scene, 5);
    (void)s;
    GPU::Viewport before;
    before.TopLeftX = 3;
    before.TopLeftY = 4;
    before.Width = 50;
    before.Height = 60;
    // The viewport is deliberately unlike the map's size, so the check fails if the pass leaves
    // its own viewport bound.
    preview.context->RSSetViewports(1, &before);
    preview.manager->Update(0);
    uint32_t count = 1;
    GPU::Viewport after;
    preview.context->RSGetViewports(&count, &after);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(after.TopLeftX, 3);
    EXPECT_EQ(after.TopLeftY, 4);
    EXPECT_EQ(after.Width, 50);
    EXPECT_EQ(after.Height, 60);
}
