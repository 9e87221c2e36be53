/*
 * Tests how one imported material becomes a generic material, plus the helpers that turn a grey
 * height map into a normal map and copy an area light. Each test builds a library material in
 * memory, points its textures at small images that SetUp writes to a temporary folder, and passes
 * it through ConvertMaterial. ConvertMaterial reads the files through the fixture's opener and
 * keeps decoded images in the shared texture cache. Warnings go to the message log, so the tests
 * can count how often a file was opened, how often it was decoded and how often each warning
 * appeared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include "Core/IO/FileStream.h"
#include "FileHandlers/Boundary/FileLocator.h"
#include "FileHandlers/Conversion/MaterialConverter.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    using Scenes::PixelFormats;

    // Each test gets a fresh folder, log and cache, and the counters start at zero. That lets a
    // test compare opened, cache.Count() and the log's counts against exact numbers.
    class MaterialTest : public ::testing::Test
    {
    protected:
        TempFolder folder;
        MessageLog log;
        TextureCache cache;
        MessageFunction messages = log.Callback();
        int opened = 0;
        // Finds names in the folder; a name found nowhere gives the opener's warning.
        StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
            // The count goes up before the lookup, so a file that is not found still counts as one
            // open.
            opened++;
            FileLocator locator(String::FromUtf8(folder.Root().string()));
            FileLocator::Result found = locator.Find(name);
            // A miss logs the warning and returns an empty stream. The converter then reports its
            // own load failure and leaves that slot without a texture.
            if (found.Path.IsEmpty())
            {
                messages(MessageLevel::Warning, u"警告：没有找到文件  \""_s + name + u"\"！");
                return Ptr<IO::Stream, 1>();
            }
            return IO::FileStream::Open(found.Path, IO::FileAccess::Read);
        };

        void SetUp() override
        {
            // The fixtures are two red pixels (linear red 1 once decoded), a three-pixel grey ramp
            // for the height-map tests, a single flat normal (128, 128, 255), and a file that no
            // decoder accepts.
            folder.WriteImage("tex/red.png", 2, 1, PixelFormats::RGB, {255, 0, 0, 255, 0, 0});
            folder.WriteImage("tex/height.png", 3, 1, PixelFormats::GRAY, {0, 100, 200});
            folder.WriteImage("tex/normal.png", 1, 1, PixelFormats::RGB, {128, 128, 255});
            folder.WriteText("tex/broken.png", "not an image");
        }

        Ptr<Reflection::GenericMaterial, 1> Convert(const aiMaterial& material, Ptr<Scenes::AreaLight, 1>& light)
        {
            // The light is passed by reference because the converter fills or clears it, depending
            // on whether the material glows.
            Ptr<Reflection::Material, 1> m = ConvertMaterial(material, light, opener, messages, cache);
            Ptr<Reflection::GenericMaterial, 1> g = DynamicCast<Reflection::GenericMaterial>(m);
            // A result that is not a GenericMaterial fails the test here and comes back empty.
            EXPECT_TRUE(g);
            return g;
        }

        Ptr<Reflection::GenericMaterial, 1> Convert(const aiMaterial& material)
        {
            Ptr<Scenes::AreaLight, 1> light;
            return Convert(material, light);
        }
    };

    void AddColor(aiMaterial& m, const char* key, float r, float g, float b)
    {
        aiColor3D c(r, g, b);
        // The colour is stored as one aiColor3D with texture type and index 0, the same form the
        // library uses for plain colour keys.
        m.AddProperty(&c, 1, key, 0, 0);
    }

    void AddTexture(aiMaterial& m, aiTextureType type, const char* path)
    {
        aiString s(path);
        // The texture's file name goes into slot 0 of the given type, which is the only slot these
        // tests use.
        m.AddProperty(&s, AI_MATKEY_TEXTURE(type, 0));
    }

    void AddFloat(aiMaterial& m, const char* key, float v) { m.AddProperty(&v, 1, key, 0, 0); }

    Scenes::Color ColorOf(const Ptr<Scenes::Texture<2>, 1>& t)
    {
        auto* c = dynamic_cast<Scenes::ConstTexture<2>*>(t.Get());
        // A texture that is not constant gives -1, a colour no test expects, so a wrong texture
        // kind fails the comparison instead of crashing.
        return c ? c->color : Scenes::Color(-1);
    }

    const Scenes::ImageTexture* ImageOf(const Ptr<Scenes::Texture<2>, 1>& t)
    {
        return dynamic_cast<const Scenes::ImageTexture*>(t.Get());
    }
}

TEST_F(MaterialTest, ADiffuseColourAloneGivesAConstantAndNothingElse)
{
    aiMaterial material;
    AddColor(material, "$clr.diffuse", 0.8f, 0.8f, 0.8f);
    Ptr<Scenes::AreaLight, 1> light;
    auto m = Convert(material, light);
    EXPECT_EQ(ColorOf(m->Diffuse), Scenes::Color(0.8f, 0.8f, 0.8f));
    EXPECT_FALSE(m->Glossy);
    EXPECT_FALSE(m->Specular);
    EXPECT_FALSE(m->Opacity);
    EXPECT_FALSE(m->Normal);
    // The light starts empty and stays empty, because this material has no emissive colour.
    EXPECT_FALSE(light);
    EXPECT_EQ(m->Roughness, 1) << "no shininess is the library's 0, the broadest lobe";
    EXPECT_EQ(m->Refractive, 0);
    EXPECT_FALSE(m->FresnelBlend);
    EXPECT_TRUE(log.All().empty()) << log.Dump();
}

TEST_F(MaterialTest, OnlyATexturesFileNameIsReadFromItsProperties)
{
    // The worker's answer may give a texture's mapping, or any other number beside its file name,
    // as many values as it likes: none of them may land in a single variable of the program.
    aiMaterial material;
    AddTexture(material, aiTextureType_DIFFUSE, "tex/red.png");
    // The 4096 values are far more than a mapping or channel index could need. They are stored
    // under the diffuse texture's mapping and UV-source keys.
    std::vector<int> many(4096, 0x41414141);
    material.AddProperty(many.data(), static_cast<unsigned int>(many.size()), _AI_MATKEY_MAPPING_BASE, aiTextureType_DIFFUSE, 0);
    material.AddProperty(many.data(), static_cast<unsigned int>(many.size()), _AI_MATKEY_UVWSRC_BASE, aiTextureType_DIFFUSE, 0);
    auto m = Convert(material);
    // The only check is that the file name still yields the red image despite the oversized
    // neighbours.
    ASSERT_NE(ImageOf(m->Diffuse), nullptr);
}

TEST_F(MaterialTest, ColourAndTextureOfOneSlotAreMultiplied)
{
    struct Case
    {
        const char* colorKey;
        aiTextureType type;
        // A pointer to member lets one loop check each slot with the same colour-times-texture
        // rule.
        Ptr<Scenes::Texture<2>, 1> Reflection::GenericMaterial::*slot;
    } cases[] = {
        {"$clr.diffuse", aiTextureType_DIFFUSE, &Reflection::GenericMaterial::Diffuse},
        {"$clr.specular", aiTextureType_SPECULAR, &Reflection::GenericMaterial::Glossy},
        {"$clr.reflective", aiTextureType_REFLECTION, &Reflection::GenericMaterial::Specular},
        {"$clr.transparent", aiTextureType_OPACITY, &Reflection::GenericMaterial::Opacity},
    };
    for (const Case& c : cases)
    {
        aiMaterial both;
        AddColor(both, c.colorKey, 0.5f, 0.5f, 0.5f);
        AddTexture(both, c.type, "tex/red.png");
        auto m = Convert(both);
        // With both a colour and a texture, the slot must hold a MulTexture with the constant as A
        // and the image as B.
        auto* product = dynamic_cast<Scenes::MulTexture<2>*>(((*m).*c.slot).Get());
        ASSERT_NE(product, nullptr) << c.colorKey;
        EXPECT_EQ(ColorOf(product->A), Scenes::Color(0.5f));
        ASSERT_NE(ImageOf(product->B), nullptr);
        Scenes::Pixel p;
        // At (0.25, 0.5) the sample falls on a red pixel, so red is 0.5 × 1 = 0.5 and green is 0 ×
        // 0.5 = 0.
        const float uv[2] = {0.25f, 0.5f};
        product->Evaluate(p, uv, 0);
        EXPECT_NEAR(p.r, 0.5f, 1e-3f);
        EXPECT_NEAR(p.g, 0.0f, 1e-3f);

        aiMaterial textureOnly;
        AddTexture(textureOnly, c.type, "tex/red.png");
        // A texture alone must come back as the bare image, without a multiply around it.
        auto t = Convert(textureOnly);
        const Scenes::ImageTexture* image = ImageOf((*t).*c.slot);
        ASSERT_NE(image, nullptr) << c.colorKey;
        EXPECT_EQ(image->mode, 0);
        EXPECT_NE(image->filter, 0);
    }
    // Eight conversions use red.png, yet the cache holds one entry, so every use shares a single
    // colour decode.
    EXPECT_EQ(cache.Count(), 1) << "one decode for every use of the file";
    EXPECT_TRUE(log.All().empty()) << log.Dump();
}

TEST_F(MaterialTest, ShininessBecomesRoughness)
{
    struct Case
    {
        float shininess;
        float strength;  // 0: absent
        float roughness;
    } cases[] = {{100, 0, 0.6f}, {0.5f, 0, 1}, {1e6f, 0, 0}, {50, 2, 0.6f}, {100000, 0, 0}, {1, 0, 1}, {std::nanf(""), 0, 1}};
    for (const Case& c : cases)
    {
        aiMaterial material;
        AddFloat(material, "$mat.shininess", c.shininess);
        if (c.strength != 0)
            AddFloat(material, "$mat.shinpercent", c.strength);
        auto m = Convert(material);
        EXPECT_NEAR(m->Roughness, c.roughness, 1e-5f) << c.shininess;
        // The clamp is recomputed here as the expected exponent, with a tolerance of 1% of the
        // exponent itself.
        EXPECT_NEAR(m->BlinnExponent(), std::fmin(std::fmax(std::isnan(c.shininess) ? 1 : c.shininess * (c.strength ? c.strength : 1), 1.0f), 100000.0f),
                    1e-2f * m->BlinnExponent());
    }
}

// The library's own default material (diffuse 1, specular 1, no shininess), as a PLY or STL file without
// materials gets it, and files that say no more than a specular colour, are broad highlights, not mirrors.
TEST_F(MaterialTest, AMissingShininessIsTheBroadestHighlightNotAMirror)
{
    struct Case
    {
        const char* name;
        bool specular;
        float shininess, strength;  // NaN: absent
        float roughness;
    };
    // NaN marks a key that is not written at all, so 0 can still be tested as a given value.
    const float none = std::nanf("");
    const Case cases[] = {
        {"specular colour alone", true, none, none, 1},
        {"strength alone", true, none, 2, 1},
        {"no specular either", false, none, none, 1},
        {"a given shininess stays", true, 100, none, 0.6f},
        {"a given shininess of 0 is as broad", true, 0, none, 1},
    };
    for (const Case& c : cases)
    {
        aiMaterial material;
        AddColor(material, "$clr.diffuse", 1, 1, 1);
        if (c.specular)
            AddColor(material, "$clr.specular", 1, 1, 1);
        if (!std::isnan(c.shininess))
            AddFloat(material, "$mat.shininess", c.shininess);
        if (!std::isnan(c.strength))
            AddFloat(material, "$mat.shinpercent", c.strength);
        auto m = Convert(material);
        EXPECT_NEAR(m->Roughness, c.roughness, 1e-5f) << c.name;
        // Glossy follows the specular colour alone, whatever the shininess.
        EXPECT_EQ(static_cast<bool>(m->Glossy), c.specular) << c.name;
    }

    // A triangle in a PLY file, read by the library itself, which gives it its default material.
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    Assimp::Importer importer;
    // Flags 0 skip any post-processing, and the "ply" hint picks the reader for the in-memory
    // text.
    const aiScene* scene = importer.ReadFileFromMemory(ply.data(), ply.size(), 0, "ply");
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_GE(scene->mNumMaterials, 1u);
    auto m = Convert(*scene->mMaterials[0]);
    EXPECT_TRUE(m->Glossy) << "the library's default has a specular colour";
    EXPECT_NEAR(m->Roughness, 1, 1e-5f);
    // An exponent of 1 matches roughness 1, as it does for a missing shininess.
    EXPECT_NEAR(m->BlinnExponent(), 1, 1e-3f);
}

TEST_F(MaterialTest, OnlyAVisibleEmissiveColourMakesALight)
{
    struct Case
    {
        float r, g, b;
        bool glows;
    } cases[] = {{0.005f, 0.009f, 0, false}, {0, 0, 0.01f, true}, {-0.02f, 0, 0, true}, {2, 2, 2, true}, {0, 0, 0, false}};
    for (const Case& c : cases)
    {
        aiMaterial material;
        AddColor(material, "$clr.emissive", c.r, c.g, c.b);
        AddTexture(material, aiTextureType_EMISSIVE, "tex/red.png");
        // The light starts filled, so the cases that do not glow prove that the converter clears
        // it.
        Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
        Convert(material, light);
        ASSERT_EQ(static_cast<bool>(light), c.glows) << c.r << " " << c.g << " " << c.b;
        if (!light)
            continue;
        EXPECT_EQ(light->Intensity, Scenes::Color(c.r, c.g, c.b));
        EXPECT_NE(ImageOf(light->IntensityTexture), nullptr);
        // No model is set at this stage. That link is made later, per model, by the scene
        // converter.
        EXPECT_EQ(light->GetModel(), nullptr);
    }
    // The first case does not glow and must not open the file. The three glowing cases then share
    // one cached decode, so the opener runs once.
    EXPECT_EQ(opened, 1) << "the emissive texture is read only for glowing materials, and once";
}

TEST_F(MaterialTest, AMissingOrBrokenTextureLeavesTheColourAndWarnsOnEveryRequest)
{
    // Two runs, so that the counts below show which warnings repeat and which are remembered.
    for (int i = 0; i < 2; i++)
    {
        aiMaterial material;
        AddColor(material, "$clr.diffuse", 0.25f, 0.5f, 0.75f);
        AddTexture(material, aiTextureType_DIFFUSE, "tex/missing.png");
        AddTexture(material, aiTextureType_SPECULAR, "tex/broken.png");
        AddTexture(material, aiTextureType_NORMALS, "tex/missing.png");
        auto m = Convert(material);
        EXPECT_EQ(ColorOf(m->Diffuse), Scenes::Color(0.25f, 0.5f, 0.75f));
        EXPECT_FALSE(m->Glossy);
        EXPECT_FALSE(m->Normal);
    }
    // The opener ran only twice across four requests for missing.png. Its failed colour and data
    // decodes are each remembered after the first try.
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \"tex/missing.png\"！"_s), 2)
        << "once for the colour decode, once for the data decode\n"
        << log.Dump();
    // The load-failure warning repeats on every request: 2 slots × 2 runs for missing.png, and 1
    // slot × 2 runs for broken.png below.
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"  加载纹理 tex/missing.png 失败！"_s), 4) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"  加载纹理 tex/broken.png 失败！"_s), 2) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error), 0) << log.Dump();
}

TEST_F(MaterialTest, AGreyHeightMapBecomesANormalMap)
{
    struct Case
    {
        aiTextureType type;
        const char* path;
        bool converted;
    } cases[] = {
        {aiTextureType_HEIGHT, "tex/height.png", true},
        {aiTextureType_NORMALS, "tex/height.png", true},
        {aiTextureType_NORMALS, "tex/normal.png", false},
    };
    for (const Case& c : cases)
    {
        aiMaterial material;
        AddTexture(material, c.type, c.path);
        auto m = Convert(material);
        const Scenes::ImageTexture* normal = ImageOf(m->Normal);
        ASSERT_NE(normal, nullptr) << c.path;
        ASSERT_TRUE(normal->image);
        EXPECT_EQ(normal->image->GetFormat(), PixelFormats::RGB);
        // The load keeps the normal map alone, made once and shared by every material using the file.
        Ptr<Scenes::Image, 1> kept;
        // The cache keeps only the finished normal map under the file's name, and a second
        // conversion returns that very image.
        ASSERT_TRUE(cache.TryGet(String::FromUtf8(c.path), true, kept));
        EXPECT_EQ(normal->image.Get(), kept.Get());
        EXPECT_EQ(ImageOf(Convert(material)->Normal)->image.Get(), kept.Get());
        if (c.converted)
        {
            // Pixel 1's neighbours are 0 and 200, which gives red 28, the same value the direct
            // BumpToNormal test expects.
            EXPECT_EQ(normal->image->GetPointer(1, 0)[0], 28);
        }
        else
        {
            EXPECT_EQ(normal->image->GetData()[2], 255) << "data textures are not linearised";
        }
    }
    aiMaterial both;
    AddTexture(both, aiTextureType_NORMALS, "tex/normal.png");
    AddTexture(both, aiTextureType_HEIGHT, "tex/height.png");
    // With both a normals texture and a height texture, the flat normal's red of 128 shows that
    // the normals file was used.
    EXPECT_EQ(ImageOf(Convert(both)->Normal)->image->GetData()[0], 128) << "the normals texture wins";
}

TEST_F(MaterialTest, AFileUsedAsColourAndAsDataIsDecodedBothWays)
{
    aiMaterial material;
    AddTexture(material, aiTextureType_DIFFUSE, "tex/normal.png");
    AddTexture(material, aiTextureType_NORMALS, "tex/normal.png");
    auto m = Convert(material);
    const Scenes::ImageTexture* colour = ImageOf(m->Diffuse);
    const Scenes::ImageTexture* data = ImageOf(m->Normal);
    ASSERT_TRUE(colour && data);
    // One file used as colour and as data gives two separate images, because the two decodes
    // differ.
    EXPECT_NE(colour->image.Get(), data->image.Get());
    EXPECT_EQ(data->image->GetData()[0], 128);
    // The colour decode linearises 128 to something darker, while the data decode keeps the byte
    // as 128.
    EXPECT_LT(colour->image->GetData()[0], 128) << "colour is linearised";
    // Two cache entries, one for each way of decoding the same file.
    EXPECT_EQ(cache.Count(), 2);
}

TEST(BumpToNormal, SlopesBetweenNeighboursWithRepeatedEdges)
{
    Ptr<Scenes::Image, 1> height(new Scenes::Image(3, 1, PixelFormats::GRAY, false));
    const unsigned char bytes[] = {0, 100, 200};
    std::copy(bytes, bytes + 3, height->GetData());
    Ptr<Scenes::Image, 1> normal = ConvertBumpToNormal(height);
    ASSERT_TRUE(normal);
    ASSERT_EQ(normal->GetFormat(), PixelFormats::RGB);
    // Edges repeat their own value as the missing neighbour. The ends then see a step of 100 (red
    // 78), and the middle sees 0 to 200, twice as steep (red 28). Green stays 128 and blue stays
    // 255.
    const int red[] = {78, 28, 78};
    for (int x = 0; x < 3; x++)
    {
        const unsigned char* p = normal->GetPointer(x, 0);
        EXPECT_EQ(p[0], red[x]);
        EXPECT_EQ(p[1], 128);
        EXPECT_EQ(p[2], 255);
    }

    Ptr<Scenes::Image, 1> column(new Scenes::Image(1, 3, PixelFormats::GRAY, false));
    const unsigned char down[] = {255, 0, 255};
    std::copy(down, down + 3, column->GetData());
    Ptr<Scenes::Image, 1> n = ConvertBumpToNormal(column);
    // In a column the slope goes to green: the top sees 255 then 0 (128 + 127), the middle sees
    // equal neighbours (128), and the bottom sees the reverse.
    EXPECT_EQ(n->GetPointer(0, 0)[1], 128 + 127);
    EXPECT_EQ(n->GetPointer(0, 1)[1], 128);
    EXPECT_EQ(n->GetPointer(0, 2)[1], 128 - 127);
    // A one-pixel-wide image has no sideways slope, so red stays at 128.
    EXPECT_EQ(n->GetPointer(0, 1)[0], 128);

    Ptr<Scenes::Image, 1> rgb(new Scenes::Image(2, 2, PixelFormats::RGB, false));
    // An image that is already RGB comes back as the same object, and an empty pointer comes back
    // empty.
    EXPECT_EQ(ConvertBumpToNormal(rgb).Get(), rgb.Get());
    EXPECT_FALSE(ConvertBumpToNormal(Ptr<Scenes::Image, 1>()));
}

TEST(AreaLightCopy, EachCopyHasItsOwnTextureOverTheSameImage)
{
    Ptr<Scenes::Image, 1> image(new Scenes::Image(1, 1, PixelFormats::RGB, false));
    Scenes::AreaLight light;
    light.Intensity = Scenes::Color(1, 2, 3);
    light.SampleNum = 4;
    auto* texture = new Scenes::ImageTexture(image);
    texture->mode = 2;
    light.IntensityTexture = Ptr<Scenes::Texture<2>, 1>(texture);
    Ptr<Scenes::AreaLight, 1> copy = CopyAreaLight(light);
    EXPECT_EQ(copy->Intensity, light.Intensity);
    EXPECT_EQ(copy->SampleNum, 4);
    const Scenes::ImageTexture* t = ImageOf(copy->IntensityTexture);
    ASSERT_NE(t, nullptr);
    // The copy gets its own ImageTexture, not the original one, yet that texture points at the
    // same image and keeps the mode.
    EXPECT_NE(t, texture);
    EXPECT_EQ(t->image.Get(), image.Get());
    EXPECT_EQ(t->mode, 2);
}
