/*
 * Tests the 2D and 3D textures: constant, channel-by-channel combination of two children,
 * function-driven, image-backed with levels and addressing, and voxel-grid. Eval fills its output
 * with -9 before evaluating, so a channel that a texture leaves unwritten shows up in the
 * comparison. Combine builds a combine texture of the chosen kind with its two children. Probe
 * counts live instances so that a test can see when children are released through the base
 * pointer; its shared count must be back to zero when each test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Error.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/FunctionTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Scenes/Textures/VoxelTexture.h"

using namespace Olvren;
using namespace Olvren::Scenes;

namespace
{
    Pixel Eval(const Texture<2>& t, float u = 0.3f, float v = 0.7f, float lod = 0)
    {
        const float uv[2] = {u, v};
        // The -9 sentinel cannot match any expected value used here, so an unwritten channel fails
        // the check.
        Pixel p(-9, -9, -9, -9);
        t.Evaluate(p, uv, lod);
        return p;
    }

    void ExpectPixel(const Pixel& expected, const Pixel& actual, const std::string& what)
    {
        EXPECT_FLOAT_EQ(expected.r, actual.r) << what;
        EXPECT_FLOAT_EQ(expected.g, actual.g) << what;
        EXPECT_FLOAT_EQ(expected.b, actual.b) << what;
        EXPECT_FLOAT_EQ(expected.a, actual.a) << what;
    }

    Ptr<Texture<2>, 1> Constant(float r, float g, float b) { return Ptr<Texture<2>, 1>(new ConstTexture<2>(Color(r, g, b))); }

    // T must derive from CombineTexture<2>; null children are stored as given, which the cases use
    // to test missing operands.
    template <class T>
    Ptr<CombineTexture<2>, 1> Combine(Ptr<Texture<2>, 1> a, Ptr<Texture<2>, 1> b)
    {
        Ptr<CombineTexture<2>, 1> t(new T());
        t->Child(0) = a;
        t->Child(1) = b;
        return t;
    }

    // Counts the live instances so that release through the base can be observed.
    struct Probe final : Texture<2>
    {
        // Shared by every test in the program, so the zero check in the release test relies on all
        // earlier Probes having been destroyed.
        static inline int alive = 0;
        Probe() { alive++; }
        ~Probe() override { alive--; }
        void Evaluate(Pixel& out, const float (&)[2], float) const override { out = Pixel(1, 1, 1, 1); }
    };
}

// Coordinates far outside [0, 1], negative ones and several levels must all give the same colour,
// with alpha set to 1.
TEST(ConstTexture, SameColourEverywhereWithOpaqueAlpha)
{
    ConstTexture<2> t(Color(0.1f, 0.2f, 0.3f));
    for (float lod : {0.0f, 0.5f, 3.0f})
        ExpectPixel(Pixel(0.1f, 0.2f, 0.3f, 1), Eval(t, -4.5f, 100, lod), "lod " + std::to_string(lod));
    ConstTexture<3> solid(Color(0.5f));
    const float p[3] = {1, 2, 3};
    Pixel out;
    solid.Evaluate(out, p, 0);
    ExpectPixel(Pixel(0.5f, 0.5f, 0.5f, 1), out, "solid");
}

TEST(CombineTexture, CombinesChannelByChannelIncludingAlpha)
{
    struct Case
    {
        const char* what;
        Ptr<CombineTexture<2>, 1> texture;
        Pixel expected;
        const char16_t* name;
    };
    // The expected values are consistent with a missing child acting as (0,0,0,1): ADD with only A
    // gives alpha 1 + 1 = 2, and MUL with no children gives (0,0,0,1). Division by a zero channel
    // gives 0 rather than infinity or NaN, so DIV with no divisor gives (0,0,0) with alpha 1 / 1 =
    // 1. The nested case is (1,1,1,1) - (0.5,0.5,0.5,1) = (0.5,0.5,0.5,0).
    Case cases[] = {
        {"MUL without children", Combine<MulTexture<2>>(nullptr, nullptr), Pixel(0, 0, 0, 1), u"MUL"},
        {"ADD with only A", Combine<AddTexture<2>>(Constant(1, 0.5f, 0), nullptr), Pixel(1, 0.5f, 0, 2), u"ADD"},
        {"SUB of two constants", Combine<SubTexture<2>>(Constant(1, 0.5f, 0.25f), Constant(0.5f, 0.5f, 1)),
            Pixel(0.5f, 0, -0.75f, 0), u"SUB"},
        {"MUL of two constants", Combine<MulTexture<2>>(Constant(0.5f, 2, 3), Constant(0.5f, 0.25f, 0)),
            Pixel(0.25f, 0.5f, 0, 1), u"MUL"},
        {"DIV of two constants", Combine<DivTexture<2>>(Constant(1, 3, 0.5f), Constant(4, 1.5f, 0.25f)),
            Pixel(0.25f, 2, 2, 1), u"DIV"},
        {"DIV by zero channels", Combine<DivTexture<2>>(Constant(1, 0, -2), Constant(0, 0, 0)), Pixel(0, 0, 0, 1),
            u"DIV"},
        {"DIV with no divisor", Combine<DivTexture<2>>(Constant(1, 1, 1), nullptr), Pixel(0, 0, 0, 1), u"DIV"},
        {"nested: (1,1,1) - (0.25 * 2)",
            Combine<SubTexture<2>>(
                Constant(1, 1, 1), Combine<MulTexture<2>>(Constant(0.25f, 0.25f, 0.25f), Constant(2, 2, 2))),
            Pixel(0.5f, 0.5f, 0.5f, 0), u"SUB"},
    };
    for (const Case& c : cases)
    {
        Pixel p = Eval(*c.texture);
        ExpectPixel(c.expected, p, c.what);
        // An explicit NaN check makes a 0/0 result in the DIV cases easy to recognise in the
        // output.
        EXPECT_FALSE(std::isnan(p.r) || std::isnan(p.g) || std::isnan(p.b) || std::isnan(p.a)) << c.what;
        EXPECT_TRUE(c.texture->GetName() == String(c.name)) << c.what;
        // Every kind of combine texture has exactly two children, A and B.
        EXPECT_EQ(2, c.texture->ChildCount()) << c.what;
    }
}

TEST(CombineTexture, ChildOutsideZeroAndOneRaises)
{
    Ptr<CombineTexture<2>, 1> textures[] = {
        Ptr<CombineTexture<2>, 1>(new AddTexture<2>()),
        Ptr<CombineTexture<2>, 1>(new SubTexture<2>()),
        Ptr<CombineTexture<2>, 1>(new MulTexture<2>()),
        Ptr<CombineTexture<2>, 1>(new DivTexture<2>()),
    };
    // Index -1 and index 2 lie just outside the valid range 0..1, and 100 lies far outside it;
    // each must throw std::runtime_error whose message contains the fixed fragment and the method
    // name.
    for (auto& t : textures)
        for (int index : {2, -1, 100})
        {
            try
            {
                t->Child(index);
                // This line is reached only when Child returns without throwing.
                ADD_FAILURE() << "no exception for index " << index;
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("索引越界")) << e.what();
                EXPECT_NE(std::string::npos, std::string(e.what()).find("Child")) << e.what();
            }
        }
    auto& t = textures[0];
    // Child(0) and Child(1) return references to the A and B members themselves, which is why
    // assigning through Child in Combine replaces a child.
    EXPECT_EQ(&t->A, &t->Child(0));
    EXPECT_EQ(&t->B, &t->Child(1));
}

TEST(CombineTexture, ReleasingTheLastReferenceReleasesBothChildren)
{
    ASSERT_EQ(0, Probe::alive);
    // One probe is held both here and by the tree, and the other only by the tree. Leaving the
    // block drops the tree and its private probe (2 → 1), and clearing shared drops the last one
    // (1 → 0).
    Ptr<Texture<2>, 1> shared(new Probe());
    {
        Ptr<Texture<2>, 1> tree = Combine<AddTexture<2>>(Ptr<Texture<2>, 1>(new Probe()), shared);
        EXPECT_EQ(2, Probe::alive);
        // Each probe writes (1,1,1,1), so ADD gives (2,2,2,2).
        ExpectPixel(Pixel(2, 2, 2, 2), Eval(*tree), "two probes");
    }
    EXPECT_EQ(1, Probe::alive);
    shared = nullptr;
    EXPECT_EQ(0, Probe::alive);
}

TEST(FunctionTexture, CallsItsFunctionWithTheCoordinates)
{
    // The level (7) plays no part; the result depends only on the coordinates, so (0.25, 0.5)
    // gives (0.25, 0.5, 0.75, 0.5).
    FunctionTexture<2> surface([](const float (&p)[2]) { return Pixel(p[0], p[1], p[0] + p[1], 0.5f); });
    ExpectPixel(Pixel(0.25f, 0.5f, 0.75f, 0.5f), Eval(surface, 0.25f, 0.5f, 7), "surface");

    FunctionTexture<3> solid([](const float (&p)[3]) { return Pixel(p[2], p[1], p[0], 1); });
    const float p[3] = {1, 2, 3};
    Pixel out;
    solid.Evaluate(out, p, 0.5f);
    ExpectPixel(Pixel(3, 2, 1, 1), out, "solid");

    // An empty Function is not called; evaluation gives opaque black instead.
    FunctionTexture<2> empty{FunctionTexture<2>::Function()};
    ExpectPixel(Pixel(0, 0, 0, 1), Eval(empty), "empty function");
}

TEST(ImageTexture, LevelZeroSamplesTheImageOtherLevelsTheChain)
{
    Ptr<Image, 1> image(new Image(2, 2, PixelFormats::RGBAF, true));
    image->SetPixel(0, 0, Pixel(1, 0, 0, 1));
    image->SetPixel(1, 0, Pixel(0, 1, 0, 1));
    image->SetPixel(0, 1, Pixel(0, 0, 1, 1));
    image->SetPixel(1, 1, Pixel(1, 1, 1, 1));
    image->GenerateLevels();

    ImageTexture t(image);
    // The defaults are mode 0 (wrap, as the wrapped check below shows) and filter 1. Setting
    // filter to 0 makes the level-0 sample at (0.1, 0.1) return exactly the top-left texel, with
    // no blending.
    EXPECT_EQ(0, t.mode);
    EXPECT_EQ(1, t.filter);
    t.filter = 0;
    ExpectPixel(Pixel(1, 0, 0, 1), Eval(t, 0.1f, 0.1f, 0), "level 0, nearest");
    // lod 0.5 of a two-level chain is the 1 x 1 level: the mean of the four pixels.
    ExpectPixel(Pixel(0.5f, 0.5f, 0.5f, 1), Eval(t, 0.1f, 0.1f, 0.5f), "level 1");
    // Wrap addressing by default: u = 1.1 is u = 0.1.
    ExpectPixel(Pixel(1, 0, 0, 1), Eval(t, 1.1f, 0.1f, 0), "wrapped");
    t.mode = AddressMode::Clamp;
    // With clamping, u = 1.1 is held at the right column, which gives texel (1,0), green.
    ExpectPixel(Pixel(0, 1, 0, 1), Eval(t, 1.1f, 0.1f, 0), "clamped");

    // With no image, evaluation gives opaque black.
    ImageTexture none{Ptr<Image, 1>()};
    ExpectPixel(Pixel(0, 0, 0, 1), Eval(none), "no image");
}

TEST(VoxelTexture, SamplesTheGridAndIgnoresTheLevel)
{
    Ptr<Voxel, 1> grid(new Voxel(2, 2, 2, PixelFormats::RGBAF));
    float sum = 0;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
            {
                // v = x + 2y + 4z numbers the eight voxels 0..7, so their sum is 28; red stores v
                // and green stores 2v.
                float v = float(x + 2 * y + 4 * z);
                sum += v;
                float* p = reinterpret_cast<float*>(grid->GetPointer(x, y, z));
                p[0] = v;
                p[1] = 2 * v;
                p[2] = 0;
                p[3] = 1;
            }
    VoxelTexture t(grid);
    const float centre[3] = {0.5f, 0.5f, 0.5f};
    for (float lod : {0.0f, 0.7f})
    {
        Pixel out;
        t.Evaluate(out, centre, lod);
        // At the centre of the 2 x 2 x 2 grid, the expected sample weights all eight voxels
        // equally: red 28 / 8 = 3.5 and green 2 · 28 / 8 = 7. Getting the same result at lod 0 and
        // 0.7 shows that the level is ignored.
        ExpectPixel(Pixel(sum / 8, sum / 4, 0, 1), out, "centre");
    }
    VoxelTexture none{Ptr<Voxel, 1>()};
    Pixel out;
    none.Evaluate(out, centre, 0);
    ExpectPixel(Pixel(0, 0, 0, 1), out, "no grid");
}
