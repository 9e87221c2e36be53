/*
 * Tests for the resource cache of D3D11SceneManager. GetResource builds an entry on the first
 * request and returns the stored one after that. CreateResource rebuilds an entry in place.
 * RemoveResource and ClearResources drop entries, and GetResourceCount counts them. Update(0)
 * drops the entries of objects that have died and lets go of preview copies. Each test gets a
 * manager over an empty scene from the fixture; Add hangs meshes under the scene root, and the
 * helper textures count or fix what gets uploaded.
 */
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/PixelFormat.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/GpuFixture.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11Textures.h"
#include "Viewers/D3D11/ModelData.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using Olvren::Viewers::Testing::GpuFixture;

namespace
{
    // Vertex 0 keeps its default position; every triangle names vertices 0, 1 and 2, so the index
    // count is 3 * count, and a count of 0 gives a mesh with no triangles.
    Ptr<Mesh, 1> Triangles(int count)
    {
        Collections::Array<Vertex> vertices(3);
        vertices[1].position = Math::Vector(1, 0, 0);
        vertices[2].position = Math::Vector(0, 1, 0);
        Collections::Array<Index> triangles(count);
        for (int i = 0; i < count; i++)
            triangles[i] = Index{0, 1, 2};
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    }

    // A procedural texture that counts how often it is sampled.
    class CountingTexture : public Texture<2>
    {
    public:
        // The counter is atomic, so increments stay correct even if the bake evaluates texels
        // concurrently; each texel gets red = u and green = v.
        void Evaluate(Pixel& out, const float (&uv)[2], float) const override
        {
            evaluations++;
            out = Pixel(uv[0], uv[1], 0, 1);
        }
        mutable std::atomic<int> evaluations{0};
    };

    // Fills every pixel of an RGBAF image with one colour and wraps it as an image texture, so any
    // sample or copy of it must show that colour.
    Ptr<Texture<2>, 1> ImageMap(int32_t width, int32_t height, Pixel colour)
    {
        Ptr<Image, 1> image(new Image(width, height, PixelFormats::RGBAF, false));
        for (int32_t y = 0; y < height; y++)
        {
            for (int32_t x = 0; x < width; x++)
                image->SetPixel(x, y, colour);
        }
        return Ptr<Texture<2>, 1>(new ImageTexture(image));
    }
}

class ResourceCache : public GpuFixture
{
protected:
    // When the fixture is skipped (no usable device), the manager is never made, and the test
    // bodies are not expected to run.
    void SetUp() override
    {
        GpuFixture::SetUp();
        if (IsSkipped())
            return;
        manager = std::make_unique<D3D11SceneManager>(nullptr, device, context);
        // The manager is given the scene up front; in the first test, a mesh not hung in this
        // scene is refused by CreateResource.
        manager->SetScene(scene);
    }

    // A model with the mesh on a new node under the root.
    Model* Add(const Ptr<Mesh, 1>& mesh)
    {
        Ptr<TransformObject, 1> node(new TransformObject());
        scene->root->AddChild(node);
        Ptr<Model, 1> model(new Model());
        model->mesh = mesh;
        node->AddComponent(model);
        return model.Get();
    }

    Ptr<Scene, 1> scene{new Scene()};
    std::unique_ptr<D3D11SceneManager> manager;
};

// Two triangles give 6 indices over 3 vertices, and a mesh without skin weights gets the plain
// stride.
TEST_F(ResourceCache, MeshIsUploadedOnceAndKeptUntilRemoved)
{
    Ptr<Mesh, 1> mesh = Triangles(2);
    Add(mesh);
    auto* first = static_cast<ModelData*>(manager->GetResource(ResourceType::Mesh, mesh.Get()));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, manager->GetResource(ResourceType::Mesh, mesh.Get()));
    EXPECT_EQ(1, manager->GetResourceCount());
    EXPECT_EQ(ModelData::PlainStride, first->GetStride());
    EXPECT_EQ(3, first->GetVertexCount());
    EXPECT_EQ(6, first->GetIndexCount());

    // This mesh was never added to the scene, so it gets no entry and the count stays 1.
    Ptr<Mesh, 1> stranger = Triangles(1);
    EXPECT_EQ(nullptr, manager->CreateResource(ResourceType::Mesh, stranger.Get()));
    EXPECT_EQ(nullptr, manager->GetResource(ResourceType::Mesh, nullptr));
    EXPECT_EQ(1, manager->GetResourceCount());

    // Removing an unknown key reports false; removing the cached mesh reports true and empties the
    // cache.
    EXPECT_FALSE(manager->RemoveResource(stranger.Get()));
    EXPECT_TRUE(manager->RemoveResource(mesh.Get()));
    EXPECT_EQ(0, manager->GetResourceCount());
    // Asking again after removal builds a new entry, which ClearResources then drops.
    EXPECT_NE(nullptr, manager->GetResource(ResourceType::Mesh, mesh.Get()));

    manager->ClearResources();
    EXPECT_EQ(0, manager->GetResourceCount());
}

TEST_F(ResourceCache, FailedBuildStaysEmptyUntilRebuilt)
{
    // Each case is a mesh whose build fails; only the one with a bad index can be mended.
    struct Case
    {
        const char* what;
        Ptr<Mesh, 1> mesh;
        bool fixable;
    } cases[] = {
        {"no triangles", Triangles(0), false},
        {"a triangle naming a missing vertex", Triangles(1), true},
    };
    // The mesh has 3 vertices, so index 99 lies past its vertex array.
    cases[1].mesh->GetTriangleBuffer()[0].v2 = 99;
    for (Case& c : cases)
    {
        Add(c.mesh);
        const int32_t before = manager->GetResourceCount();
        // The failed build is stored as an empty entry: the result is null, yet the count still
        // grows by one.
        EXPECT_EQ(nullptr, manager->GetResource(ResourceType::Mesh, c.mesh.Get())) << c.what;
        EXPECT_EQ(before + 1, manager->GetResourceCount()) << c.what;
        // Drawing a mesh whose entry is empty must be harmless.
        manager->DrawMesh(c.mesh.Get());
        if (!c.fixable)
            continue;
        // Mended, but the failure is remembered until the interface asks for a rebuild.
        c.mesh->GetTriangleBuffer()[0].v2 = 2;
        EXPECT_EQ(nullptr, manager->GetResource(ResourceType::Mesh, c.mesh.Get())) << c.what;
        EXPECT_NE(nullptr, manager->CreateResource(ResourceType::Mesh, c.mesh.Get())) << c.what;
        EXPECT_NE(nullptr, manager->GetResource(ResourceType::Mesh, c.mesh.Get())) << c.what;
    }
}

// A skin weight per vertex makes the manager choose the skinned stride; this mesh is never added
// to the scene, yet GetModelData still builds it.
TEST_F(ResourceCache, SkinnedMeshGetsTheWideLayout)
{
    Collections::Array<Vertex> vertices(3);
    Collections::Array<Index> triangles(1);
    triangles[0] = Index{0, 1, 2};
    Collections::Array<SkinWeight> skin(3);
    Ptr<Mesh, 1> mesh(new Mesh(std::move(vertices), std::move(triangles), std::move(skin)));
    ModelData* data = manager->GetModelData(mesh.Get());
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(ModelData::SkinnedStride, data->GetStride());
}

// A procedural texture is baked into a 512 x 512 image with one evaluation per texel: 512 * 512 =
// 262144 calls.
TEST_F(ResourceCache, ProceduralTextureIsBakedOnceAt512)
{
    Ptr<CountingTexture, 1> texture(new CountingTexture());
    auto* view = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Texture, texture.Get()));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(512u, view->Texture()->Desc().Width);
    EXPECT_EQ(512u, view->Texture()->Desc().Height);
    EXPECT_EQ(512 * 512, texture->evaluations.load());

    // The second request returns the stored view without sampling again.
    EXPECT_EQ(view, manager->GetResource(ResourceType::Texture, texture.Get()));
    EXPECT_EQ(512 * 512, texture->evaluations.load());

    // A changed texture is baked again only when asked.
    EXPECT_NE(nullptr, manager->CreateResource(ResourceType::Texture, texture.Get()));
    // CreateResource bakes again, doubling the count to 524288, but it replaces the entry, so the
    // count of entries stays 1.
    EXPECT_EQ(2 * 512 * 512, texture->evaluations.load());
    EXPECT_EQ(1, manager->GetResourceCount());
}

// The copy of an image texture is made while a frame is drawn: a large image is reduced to what the preview shows
// (4096 texels a side for bytes, 2048 for floats), keeping its colour, rather than uploaded whole.
TEST_F(ResourceCache, ImageTextureCopyIsKeptToThePreviewSize)
{
    // Byte images over 4096 texels a side, and float images over 2048, are expected reduced; at
    // the limit they are kept whole.
    struct Case
    {
        const char* what;
        int32_t width, height;
        PixelFormat format;
        uint32_t expectedWidth, expectedHeight;
    };
    // The sizes fit halving until the limit holds, with no side below 1: 4100 x 3 → 2050 x 1; 8200
    // → 4100 → 2050 with 3 → 1; float 2049 x 2 → 1024 x 1.
    const Case cases[] = {
        {"bytes, wider than the limit", 4100, 3, PixelFormats::RGB, 2050, 1},
        {"bytes, taller than the limit", 3, 8200, PixelFormats::RGBA, 1, 2050},
        {"bytes at the limit", 4096, 2, PixelFormats::RGB, 4096, 2},
        {"floats, wider than the limit", 2049, 2, PixelFormats::RGBF, 1024, 1},
        {"floats at the limit", 2048, 1, PixelFormats::RGBAF, 2048, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Ptr<Image, 1> image(new Image(c.width, c.height, c.format, false));
        for (int32_t y = 0; y < c.height; y++)
            for (int32_t x = 0; x < c.width; x++)
                image->SetPixel(x, y, Pixel(0.6f, 0.2f, 0.4f, 1.0f));
        Ptr<Texture<2>, 1> texture(new ImageTexture(image));
        auto* view = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Texture, texture.Get()));
        ASSERT_NE(nullptr, view);
        GPU::Texture2D* copy = view->Texture();
        EXPECT_EQ(c.expectedWidth, copy->Desc().Width);
        EXPECT_EQ(c.expectedHeight, copy->Desc().Height);
        // The first texel is brought to four floats so both formats compare alike; bytes are
        // divided by 255, so 0.6 is stored near 153.
        std::vector<float> first(4);
        if (c.format.IsFloat())
        {
            const std::vector<float> floats = Read<float>(copy);
            first.assign(floats.begin(), floats.begin() + 4);
        }
        else
        {
            const std::vector<uint8_t> bytes = Read<uint8_t>(copy);
            for (int k = 0; k < 4; k++)
                first[k] = float(bytes[k]) / 255.0f;
        }
        EXPECT_NEAR(0.6f, first[0], 1.0f / 255.0f);
        EXPECT_NEAR(0.2f, first[1], 1.0f / 255.0f);
        EXPECT_NEAR(0.4f, first[2], 1.0f / 255.0f);
        // Sources without alpha show 0 in the fourth channel of the copy, and RGBA sources show 1.
        EXPECT_NEAR(c.format.HasAlpha() ? 1.0f : 0.0f, first[3], 1.0f / 255.0f);
        // Removing each texture empties the cache, so the next case starts from a cache with no
        // entries.
        EXPECT_TRUE(manager->RemoveResource(texture.Get()));
    }
}

TEST_F(ResourceCache, EntryOfAnObjectThatDiedIsDropped)
{
    Ptr<Mesh, 1> mesh = Triangles(1);
    Model* model = Add(mesh);
    ASSERT_NE(nullptr, manager->GetModelData(mesh.Get()));
    EXPECT_EQ(1, manager->GetResourceCount());

    // The frame after the mesh goes, its entry goes too.
    model->mesh = nullptr;
    mesh = nullptr;
    manager->Update(0);
    EXPECT_EQ(0, manager->GetResourceCount());

    // A new mesh, quite possibly at the freed address, gets its own upload even without a frame
    // in between.
    Ptr<Mesh, 1> first = Triangles(1);
    model->mesh = first;
    const void* address = first.Get();
    // One triangle gives 3 indices; the second mesh, with 4 triangles, must give 12 and not the
    // stale 3 even if it sits at the same address.
    ASSERT_EQ(3, manager->GetModelData(first.Get())->GetIndexCount());
    model->mesh = nullptr;
    first = nullptr;
    Ptr<Mesh, 1> second = Triangles(4);
    model->mesh = second;
    if (second.Get() != address)
        GTEST_LOG_(INFO) << "the new mesh did not reuse the old address";
    ModelData* data = manager->GetModelData(second.Get());
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(12, data->GetIndexCount());
}

TEST_F(ResourceCache, SphereSkyIsMadeFromItsRadianceMap)
{
    Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
    // A sphere without a radiance map builds nothing, yet the failed result still takes an entry,
    // which is removed so the next request builds anew.
    EXPECT_EQ(nullptr, manager->GetResource(ResourceType::Sky, sky.Get()));
    EXPECT_EQ(1, manager->GetResourceCount());
    EXPECT_TRUE(manager->RemoveResource(sky.Get()));

    Ptr<Texture<2>, 1> map = ImageMap(8, 4, Pixel(0.25f, 0.5f, 1.0f, 1.0f));
    sky->SetRadianceMap(map);
    scene->sky = sky;
    void* cube = manager->GetResource(ResourceType::Sky, sky.Get());
    ASSERT_NE(nullptr, cube);
    // An image map is copied reduced for the cube, not kept whole on the device.
    EXPECT_EQ(1, manager->GetResourceCount());
    // Requesting the map itself as a texture now builds a separate, full-width entry of 8.
    auto* mapView = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Texture, map.Get()));
    ASSERT_NE(nullptr, mapView);
    EXPECT_EQ(8u, mapView->Texture()->Desc().Width);

    // Every face of the cube holds the sky's one colour.
    auto* cubeView = static_cast<GPU::ShaderResourceView*>(cube);
    const GPU::Texture2DDesc desc = cubeView->Texture()->Desc();
    EXPECT_EQ(6u, desc.ArraySize);
    for (uint32_t face = 0; face < 6; face++)
    {
        // Subresource face * MipLevels picks the top level of each array slice; the middle index
        // plus 2 is a blue channel, which must read 1.0.
        std::vector<float> texels = Read<float>(cubeView->Texture(), face * desc.MipLevels);
        ASSERT_FALSE(texels.empty());
        EXPECT_NEAR(0.25f, texels[0], 1e-3f) << face;
        EXPECT_NEAR(1.0f, texels[texels.size() / 2 + 2], 1e-3f) << face;
    }

    // A map that is no image is sampled into an entry of its own, once.
    EXPECT_TRUE(manager->RemoveResource(sky.Get()));
    // With both entries removed the cache is empty; a constant map then yields two entries, the
    // cube and the sampled map.
    EXPECT_TRUE(manager->RemoveResource(map.Get()));
    Ptr<Texture<2>, 1> constant(new ConstTexture<2>(Color(0.5f, 0.5f, 0.5f)));
    sky->SetRadianceMap(constant);
    ASSERT_NE(nullptr, manager->GetResource(ResourceType::Sky, sky.Get()));
    EXPECT_EQ(2, manager->GetResourceCount());
}

TEST_F(ResourceCache, CubeSkyFromItsFaces)
{
    Ptr<SkyboxCube, 1> sky(new SkyboxCube());
    // A cube with no faces builds nothing through either call; a single face is enough for
    // CreateResource to succeed.
    EXPECT_EQ(nullptr, manager->GetResource(ResourceType::Sky, sky.Get()));
    EXPECT_EQ(nullptr, manager->CreateResource(ResourceType::Sky, sky.Get()));
    sky->Faces[0] = ImageMap(4, 4, Pixel(1, 0, 0, 1));
    EXPECT_NE(nullptr, manager->CreateResource(ResourceType::Sky, sky.Get()));
    // The count stays 1 because CreateResource replaced the failed entry made by GetResource.
    EXPECT_EQ(1, manager->GetResourceCount());
}

// Large faces are copied for the preview at most PreviewCubeSide a side (uploaded whole, six 8192-pixel faces
// with their levels are more than a software device takes); a copy made beforehand is uploaded in its
// face's place while the face keeps the image it was made from.
TEST_F(ResourceCache, CubeSkyFacesAreReducedAndTakenFromTheirCopies)
{
    struct Case
    {
        const char* what;
        PixelFormat format;
        int32_t side;
        uint32_t expectedSide;
    };
    // The 600 and 520 sides are halved to 300 and 260, while 256 is uploaded as it is.
    const Case cases[] = {
        {"bytes", PixelFormats::RGB, 600, 300},
        {"floats", PixelFormats::RGBF, 520, 260},
        {"small bytes stay whole", PixelFormats::RGB, 256, 256},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Ptr<Image, 1> image(new Image(c.side, c.side, c.format, false));
        Ptr<SkyboxCube, 1> sky(new SkyboxCube());
        Ptr<ImageTexture, 1> faces[6];
        for (int i = 0; i < 6; i++)
        {
            faces[i] = Ptr<ImageTexture, 1>(new ImageTexture(image));
            sky->Faces[i] = faces[i];
        }
        auto* view = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Sky, sky.Get()));
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(c.expectedSide, view->Texture()->Desc().Width);

        // MakeReducedCopy returns no image when the side already fits, which the small case
        // checks.
        Ptr<Image, 1> copy = MakeReducedCopy(*image, PreviewCubeSide());
        if (c.expectedSide == uint32_t(c.side))
        {
            EXPECT_FALSE(copy) << "a face within the side needs no copy";
            continue;
        }
        ASSERT_TRUE(copy);
        ASSERT_EQ(int32_t(c.expectedSide), copy->GetWidth());
        // Red 0.5 in every texel: the copy holds four channels, red first.
        const size_t texels = size_t(copy->GetWidth()) * size_t(copy->GetHeight());
        if (c.format.IsFloat())
            for (size_t i = 0; i < texels; i++)
                reinterpret_cast<float*>(copy->GetData())[i * 4] = 0.5f;
        else
            for (size_t i = 0; i < texels; i++)
                copy->GetData()[i * 4] = 128;
        // The copy is registered only for face 2, so face 3 still shows its own zero-filled image.
        manager->SetPreviewCopy(faces[2], copy);
        view = static_cast<GPU::ShaderResourceView*>(manager->CreateResource(ResourceType::Sky, sky.Get()));
        ASSERT_NE(nullptr, view);
        const uint32_t levels = view->Texture()->Desc().MipLevels;
        auto red = [&](uint32_t face) {
            if (c.format.IsFloat())
                return Read<float>(view->Texture(), face * levels)[0];
            return float(Read<uint8_t>(view->Texture(), face * levels)[0]) / 255.0f;
        };
        EXPECT_NEAR(0.5f, red(2), 1.0f / 255.0f) << "the face's copy";
        EXPECT_EQ(0.0f, red(3)) << "a face without one";

        // A face given another image no longer takes the copy of the old one.
        faces[2]->image = Ptr<Image, 1>(new Image(c.side, c.side, c.format, false));
        view = static_cast<GPU::ShaderResourceView*>(manager->CreateResource(ResourceType::Sky, sky.Get()));
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(0.0f, red(2));

        // The copies of a sky dropped before it was ever drawn are let go by the next frame.
        Ptr<ImageTexture, 1> dropped(new ImageTexture(image));
        manager->SetPreviewCopy(dropped, copy);
        // held does not keep the copy alive, so its turning null after Update shows that no
        // reference to the copy remains.
        const Ptr<Image, 0> held(copy);
        copy = nullptr;
        dropped = nullptr;
        manager->Update(0);
        EXPECT_EQ(nullptr, held.Get());
    }
}
