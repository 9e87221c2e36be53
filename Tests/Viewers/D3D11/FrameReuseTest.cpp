// Shadow maps kept between frames and unchanged frames left undrawn must show exactly what drawing
// everything every frame shows.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EffectScenes.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/PresentTarget.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::EffectTesting;
using Math::Quaternion;
using Math::Vector;

namespace
{
    // A box on a post node above a floor, lit by one light of the kind under test.
    struct ShadowScene
    {
        TransformObject* post = nullptr;   // parent of the caster's node
        TransformObject* caster = nullptr; // the box's node
        Model* box = nullptr;
        Light* light = nullptr;
        TransformObject* lightNode = nullptr;
    };

    enum class Kind
    {
        Direct,
        Spot,
        Point
    };

    const char* Name(Kind kind)
    {
        switch (kind)
        {
        case Kind::Direct: return "directional";
        case Kind::Spot: return "spot";
        default: return "point";
        }
    }

    ShadowScene Build(Scene& scene, Kind kind)
    {
        ShadowScene s;
        TransformObject* root = scene.root.Get();
        AddModel(root, MakeFloor(6));
        Ptr<TransformObject, 1> post = AddNode(root, Vector(0, 0, 0));
        s.post = post.Get();
        s.box = AddModel(s.post, MakeBox(Vector(-0.5f, 0, -0.5f), Vector(0.5f, 1, 0.5f)), Vector(0.5f, 1, 0));
        s.caster = s.box->GetTransformObject();
        const Color white(1, 1, 1);
        switch (kind)
        {
        case Kind::Direct: s.light = AddLight<DirectLight>(root, Vector(1, 8, 1), Vector(-0.2f, -1, -0.1f), white); break;
        case Kind::Spot: s.light = AddLight<SpotLight>(root, Vector(1, 5, 1), Vector(-0.2f, -1, -0.1f), white); break;
        case Kind::Point: s.light = AddLight<PointLight>(root, Vector(1, 4, 1), Vector(0, 0, 1), white); break;
        }
        s.lightNode = s.light->GetTransformObject();
        return s;
    }

    // Level 0 of every face of a map, one after another.
    std::vector<float> Texels(GPU::DeviceContext* context, const D3D11ShadowMap* map)
    {
        std::vector<float> all;
        GPU::Texture2D* texture = map && map->mapView ? map->mapView->Texture() : nullptr;
        if (!texture)
            return all;
        const GPU::Texture2DDesc& desc = texture->Desc();
        for (uint32_t face = 0; face < desc.ArraySize; face++)
        {
            const std::vector<float> texels = ReadFloatTexture(context, texture, face * desc.MipLevels);
            all.insert(all.end(), texels.begin(), texels.end());
        }
        return all;
    }

    class FrameReuseTest : public ::testing::Test
    {
    public:
        void SetUp() override
        {
            if (!preview.Ok())
                GTEST_SKIP() << "no software device: " << preview.error;
            scene = Ptr<Scene, 1>(new Scene());
            preview.manager->SetScene(scene);
        }

        D3D11ShadowPass& Pass() { return *preview.manager->GetShadowPass(); }
        D3D11ShadowMap* MapOf(Light* light) { return D3D11ShadowPass::FindShadowMap(*preview.manager, light); }

        Preview preview;
        Ptr<Scene, 1> scene;
    };

    // A small sky of one colour.
    Ptr<Skybox, 1> LoadTestSky()
    {
        Ptr<Image, 1> image(new Image(8, 4, PixelFormats::RGBF, false));
        auto* texels = reinterpret_cast<float*>(image->GetData());
        for (int i = 0; i < 8 * 4; i++)
        {
            texels[i * 3 + 0] = 0.2f;
            texels[i * 3 + 1] = 0.4f;
            texels[i * 3 + 2] = 0.9f;
        }
        Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
        sky->SetRadianceMap(Ptr<Texture<2>, 1>(new ImageTexture(image)));
        return Ptr<Skybox, 1>(sky);
    }

    struct Counter : PresentTarget
    {
        int frames = 0;
        std::vector<uint8_t> pixels;
        void Present(const uint8_t* rgba, int w, int h, size_t rowBytes) override
        {
            frames++;
            pixels.resize(size_t(w) * size_t(h) * 4);
            for (int y = 0; y < h; y++)
                std::memcpy(pixels.data() + size_t(y) * size_t(w) * 4, rgba + size_t(y) * rowBytes, size_t(w) * 4);
        }
    };
}

// Each dependency of a map is moved in turn; the map after the next frame must be what drawing it
// afresh gives, and must differ from before, so the change really reached the shadow.
TEST_F(FrameReuseTest, ShadowMapsFollowEveryChangeOfWhatTheyAreDrawnFrom)
{
    struct Case
    {
        const char* name;
        std::function<void(ShadowScene&, Scene&, FrameReuseTest&)> change;
        // The one kind whose map this change leaves as it was (a directional map is drawn from the
        // scene's sphere, not the light's place; a spot map's distances do not depend on its far plane).
        std::optional<Kind> same = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"light moves", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.lightNode->transform.position.x -= 0.7f; },
         Kind::Direct},
        {"light turns",
         [](ShadowScene& s, Scene&, FrameReuseTest&) {
             s.lightNode->transform.rotation = Quaternion::AxisAngle(Vector(0, 0, 1), 0.2f) * s.lightNode->transform.rotation;
         }},
        {"light off, caster moves, light on",
         [](ShadowScene& s, Scene&, FrameReuseTest& t) {
             s.light->enabled = false;
             t.preview.manager->Update(0);
             s.caster->transform.position.x -= 1.0f;
             s.light->enabled = true;
         }},
        {"caster moves", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.caster->transform.position.z += 0.8f; }},
        {"caster's parent moves", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.post->transform.position.x -= 0.8f; }},
        {"caster scaled", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.caster->transform.scale = Vector(1, 2.5f, 1); }},
        {"caster gets another mesh",
         [](ShadowScene& s, Scene&, FrameReuseTest&) { s.box->mesh = MakeBox(Vector(-1, 0, -1), Vector(1, 0.6f, 1)); }},
        {"caster switched off", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.box->enabled = false; }},
        {"caster's node switched off", [](ShadowScene& s, Scene&, FrameReuseTest&) { s.caster->enabled = false; }},
        {"scene bounds grow",
         [](ShadowScene&, Scene& scene, FrameReuseTest&) {
             AddModel(scene.root.Get(), MakeBox(Vector(30, 0, 30), Vector(30.5f, 0.5f, 30.5f)));
         },
         Kind::Spot},
    };
    for (Kind kind : {Kind::Direct, Kind::Spot, Kind::Point})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(Name(kind)) + ": " + c.name);
            scene = Ptr<Scene, 1>(new Scene());
            preview.manager->SetScene(scene);
            ShadowScene s = Build(*scene, kind);
            Pass().SetReuse(true);
            preview.manager->Update(0);
            const std::vector<float> before = Texels(preview.context, MapOf(s.light));
            ASSERT_FALSE(before.empty());

            // Nothing changed: the map is kept.
            const ShadowStatistics still = Pass().Statistics();
            preview.manager->Update(0);
            EXPECT_EQ((Pass().Statistics() - still).drawn, 0u);
            EXPECT_EQ((Pass().Statistics() - still).reused, 1u);

            c.change(s, *scene, *this);
            preview.manager->Update(0);
            const std::vector<float> reused = Texels(preview.context, MapOf(s.light));
            Pass().SetReuse(false);
            preview.manager->Update(0);
            const std::vector<float> fresh = Texels(preview.context, MapOf(s.light));
            EXPECT_TRUE(reused == fresh) << "the kept map differs from one drawn afresh";
            if (c.same != kind)
                EXPECT_FALSE(fresh == before) << "the case does not move the shadow";
            else
                EXPECT_TRUE(fresh == before);
        }
    }
}

// A map whose light is now of another kind (a new light at a freed light's address) is drawn anew
// even though its last signature was taken over with it.
TEST_F(FrameReuseTest, AMapTakenOverByALightOfAnotherKindIsDrawnAgain)
{
    ShadowScene s = Build(*scene, Kind::Direct);
    auto* point = AddLight<PointLight>(scene->root.Get(), Vector(0, 3, 0), Vector(0, 0, 1), Color(1, 1, 1));
    preview.manager->Update(0);
    SceneManager::ShadowMaps& maps = preview.manager->GetShadowMaps();
    maps[point] = maps[s.light];
    const ShadowStatistics before = Pass().Statistics();
    preview.manager->Update(0);
    EXPECT_EQ((Pass().Statistics() - before).drawn, 1u);
    D3D11ShadowMap* map = MapOf(point);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsCube());
    const std::vector<float> reused = Texels(preview.context, map);
    Pass().SetReuse(false);
    preview.manager->Update(0);
    EXPECT_TRUE(reused == Texels(preview.context, MapOf(point)));
}

// A still scene with every effect on: the frame drawn with the maps kept is the frame drawn with
// every map drawn again, and a frame that would be the same is not drawn but still on show.
TEST_F(FrameReuseTest, AStillSceneShowsTheSameFrameWithAndWithoutReuse)
{
    for (Kind kind : {Kind::Direct, Kind::Spot, Kind::Point})
    {
        SCOPED_TRACE(Name(kind));
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        Build(*scene, kind);
        Ptr<TransformObject, 1> eye(new TransformObject());
        Camera* camera = AddCamera(eye.Get(), Vector(4, 5, 7), Vector(0, 0.5f, 0));
        Counter shown;
        D3D11SceneViewer* viewer = preview.AddViewer(96, 72);
        viewer->SetWindow(&shown);
        viewer->SetCamera(camera);

        Pass().SetReuse(true);
        preview.manager->Update(0);
        preview.manager->Update(0);
        EXPECT_EQ(shown.frames, 1) << "the second, unchanged frame is not drawn";
        EXPECT_EQ(viewer->GetSkippedFrames(), 1);
        // Drawn again with the kept maps, then with maps drawn afresh: the same pixels.
        viewer->SetSkippingUnchanged(false);
        preview.manager->Update(0);
        const std::vector<uint8_t> kept = shown.pixels;
        Pass().SetReuse(false);
        preview.manager->Update(0);
        EXPECT_EQ(shown.frames, 3);
        EXPECT_TRUE(kept == shown.pixels);
        viewer->Destroy();
    }
}

// Every kind of input the viewer reads makes the next frame draw; a frame left undrawn shows what
// drawing it would have shown.
TEST_F(FrameReuseTest, AViewerDrawsAgainWhenAnythingItShowsChanges)
{
    ShadowScene s = Build(*scene, Kind::Spot);
    Ptr<TransformObject, 1> eye(new TransformObject());
    Camera* camera = AddCamera(eye.Get(), Vector(4, 5, 7), Vector(0, 0.5f, 0));
    Counter shown;
    D3D11SceneViewer* viewer = preview.AddViewer(64, 48);
    viewer->SetWindow(&shown);
    viewer->SetCamera(camera);
    auto* material = new Reflection::GenericMaterial();
    s.box->material = Ptr<Reflection::Material, 1>(material);
    Ptr<Image, 1> result(new Image(64, 48, PixelFormats::RGBF, false));

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"camera moves", [&] { eye->transform.position.x += 0.3f; }},
        {"camera field of view", [&] { camera->FieldOfView *= 0.9f; }},
        {"size", [&] { viewer->Resize(60, 48); }},
        {"effect switched off", [&] { viewer->SetEffectEnabled(2, false); }},
        {"selection", [&] { viewer->SetSelected(s.caster); }},
        {"selection colour", [&] { viewer->wireframeColor = Color(1, 0, 0); }},
        {"bounds shown", [&] { viewer->showBounds = true; }},
        {"model moves", [&] { s.caster->transform.position.y += 0.2f; }},
        {"light colour", [&] { s.light->Intensity = Color(1, 0.5f, 0.5f); }},
        {"material colour", [&] { material->Diffuse = Ptr<Texture<2>, 1>(new ConstTexture<2>(Color(0.9f, 0.1f, 0.1f))); }},
        {"material roughness", [&] { material->Roughness = 0.3f; }},
        {"sky", [&] { scene->sky = LoadTestSky(); }},
        {"result image shown", [&] {
             viewer->SetResultImage(result.Get());
             result->BeginWriting();
         }},
        // As a render writes: a pixel, then its row's count.
        {"result image filled", [&] {
             reinterpret_cast<float*>(result->GetData())[0] = 5.0f;
             result->PublishRow(0, 1);
         }},
        {"result image gone", [&] { viewer->SetResultImage(nullptr); }},
    };
    preview.manager->Update(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        preview.manager->Update(0);
        const int64_t drawn = viewer->GetDrawnFrames();
        preview.manager->Update(0);
        EXPECT_EQ(viewer->GetDrawnFrames(), drawn) << "an unchanged frame was drawn";
        const int presented = shown.frames;
        c.change();
        preview.manager->Update(0);
        EXPECT_EQ(viewer->GetDrawnFrames(), drawn + 1);
        EXPECT_EQ(shown.frames, presented + 1);
    }

    // The frame on show equals a frame drawn now without skipping.
    const std::vector<uint8_t> onShow = shown.pixels;
    viewer->SetSkippingUnchanged(false);
    preview.manager->Update(0);
    EXPECT_TRUE(onShow == shown.pixels);
}

// Casters outside a face's frustum are left out of that face: a box across the edge of two cube faces
// must still reach both, and one behind the light none of the faces in front of it.
TEST_F(FrameReuseTest, ACasterAcrossTwoCubeFacesReachesBoth)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeBox(Vector(1.5f, -0.5f, 1.0f), Vector(2.5f, 0.5f, 2.5f)));
    auto* light = AddLight<PointLight>(root, Vector(0, 0, 0), Vector(0, 0, 1), Color(1, 1, 1));
    preview.manager->Update(0);
    const std::vector<float> texels = Texels(preview.context, MapOf(light));
    const size_t face = size_t(D3D11ShadowMap::Size) * D3D11ShadowMap::Size * 4;
    ASSERT_EQ(texels.size(), face * 6);
    auto occluded = [&](int f) {
        for (size_t i = face * size_t(f); i < face * size_t(f + 1); i += 4)
        {
            if (texels[i] < D3D11ShadowMap::NoOccluder)
                return true;
        }
        return false;
    };
    // Faces +X, -X, +Y, -Y, +Z, -Z.
    EXPECT_TRUE(occluded(0));
    EXPECT_FALSE(occluded(1));
    EXPECT_FALSE(occluded(2));
    EXPECT_FALSE(occluded(3));
    EXPECT_TRUE(occluded(4));
    EXPECT_FALSE(occluded(5));
    const ShadowStatistics before = Pass().Statistics();
    Pass().SetReuse(false);
    preview.manager->Update(0);
    // Two faces with the box, none elsewhere.
    EXPECT_EQ((Pass().Statistics() - before).draws, 2u);
}
