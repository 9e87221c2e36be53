/*
 * Checks the participating-media code: the Henyey–Greenstein phase function's normalisation and
 * sign convention, how Texture3DVolume maps points into its box and scales each coefficient by
 * density and texture colour, how negative or non-finite densities become empty space, and how
 * OpticalThickness marches a ray's chord in distance rather than in ray parameter.
 * HomogeneousVolume is checked against closed-form chords, and volumes are attached to a
 * TransformObject to read their defaults. The VolumeScatteringProperties table is checked for
 * order, lookups and physical values. ProbeTexture records where it is sampled, and RampTexture
 * has a known line integral.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Core/String.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "Scenes/Media/VolumeScatteringProperties.h"
#include "Scenes/Textures/ConstTexture.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Olvren::Math::Vector;

namespace
{
    // Non-finite values used below as densities, asymmetries and step sizes.
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    // Remembers where it was evaluated and answers with a fixed colour.
    class ProbeTexture : public Texture<3>
    {
    public:
        explicit ProbeTexture(const Color& c) : color(c) {}
        // Keeps the texture-space point and level of detail of the latest call and counts calls,
        // so tests can check the mapping into the box and the number of march samples; the fields
        // are mutable because Evaluate is const.
        void Evaluate(Pixel& out, const float (&q)[3], float lod) const override
        {
            last[0] = q[0], last[1] = q[1], last[2] = q[2];
            lastLod = lod;
            calls++;
            out = Pixel(color, 1);
        }
        Color color;
        mutable float last[3] = {-1, -1, -1};
        mutable float lastLod = -1;
        mutable int calls = 0;
    };

    // Density that grows linearly along x over the box: its line integral is known in closed form.
    class RampTexture : public Texture<3>
    {
    public:
        // Gives the texture-space x as all three channels, so over a box from 0 to 1 the density
        // equals the world x.
        void Evaluate(Pixel& out, const float (&q)[3], float) const override { out = Pixel(q[0], q[0], q[0], 1); }
    };

    // A volume over the box (0,0,0)–(2,2,2) with absorption 1 in each channel, so its absorption
    // is just the texture value times density.
    Ptr<Texture3DVolume, 1> UnitAbsorber(const Ptr<Texture<3>, 1>& texture)
    {
        Ptr<Texture3DVolume, 1> v(new Texture3DVolume());
        v->bounds = BoundingBox(Vector(0, 0, 0), Vector(2, 2, 2));
        v->absorption = Color(1, 1, 1);
        v->texture = texture;
        return v;
    }

    // Compares channel by channel within a tolerance and tags each failure with the given label.
    void ExpectColor(const Color& expected, const Color& actual, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(expected.r, actual.r, tolerance) << what;
        EXPECT_NEAR(expected.g, actual.g, tolerance) << what;
        EXPECT_NEAR(expected.b, actual.b, tolerance) << what;
    }
}

TEST(MediaTest, PhaseFunctionIsNormalisedForEveryAsymmetry)
{
    // Includes the extremes ±1, where the test still demands a finite, non-negative value and a
    // unit integral.
    const float gs[] = {-0.99f, -0.6f, -0.2f, 0.0f, 0.3f, 0.7f, 0.95f, 1.0f, -1.0f};
    for (float g : gs)
    {
        // ∫ p over the sphere = 2π ∫ p(cos θ) d cos θ, taken over the distance x of cos θ from the lobe's
        // peak on a logarithmic scale, which resolves even the sharpest lobe allowed.
        const int n = 200000;
        // x runs from 1e-12 to 2 on a log scale, which covers cos θ over all of [−1, 1] measured
        // from the peak at 1 for g ≥ 0 or at −1 for g < 0.
        const double lo = std::log(1e-12), hi = std::log(2.0);
        double sum = 0;
        for (int i = 0; i < n; i++)
        {
            // Midpoint in ln x; since |d cos θ| = dx = x·d(ln x), each sample of p is weighted by
            // x.
            double x = std::exp(lo + (hi - lo) * (i + 0.5) / n);
            float c = static_cast<float>(g >= 0 ? 1 - x : x - 1);
            float p = Volume::HenyeyGreenstein(c, g);
            ASSERT_TRUE(std::isfinite(p)) << "g " << g << " cos " << c;
            ASSERT_GE(p, 0) << "g " << g;
            sum += p * x;
        }
        // 2π times the midpoint sum times the log step (hi − lo)/n.
        double integral = 2 * 3.141592653589793 * sum * (hi - lo) / n;
        EXPECT_NEAR(1.0, integral, 2e-3) << "g " << g;
    }
}

TEST(MediaTest, PhaseValuesAndDirectionConvention)
{
    Ptr<Texture3DVolume, 1> v(new Texture3DVolume());
    // A fresh volume is isotropic with unit density.
    EXPECT_FLOAT_EQ(0.0f, v->g);
    EXPECT_FLOAT_EQ(1.0f, v->density);
    const Vector a = Vector(1, 2, -0.5f).Normalize(), b = Vector(-0.3f, 0.1f, 0.9f).Normalize();
    // The isotropic value is 1/(4π) ≈ 0.0795775 for any pair of directions.
    EXPECT_NEAR(0.0795775f, v->Phase(Vector(), a, b), 1e-6f);
    v->g = 0.5f;
    // Worked: same direction, so cos θ = 1, and g = 0.5 gives (1 − g²)/(4π(1 + g² − 2g)^{3/2}) =
    // 0.75/(4π·0.125).
    EXPECT_NEAR(0.75f / (4 * 3.14159265f * 0.125f), v->Phase(Vector(), a, a), 1e-5f);
    // Positive g favours w′ along w, negative g the opposite direction.
    EXPECT_GT(v->Phase(Vector(), a, a), v->Phase(Vector(), a, -a));
    v->g = -0.5f;
    EXPECT_LT(v->Phase(Vector(), a, a), v->Phase(Vector(), a, -a));
    // An asymmetry that is not a number behaves as isotropic rather than poisoning the estimate.
    v->g = NaN;
    EXPECT_NEAR(0.0795775f, v->Phase(Vector(), a, b), 1e-6f);
}

TEST(MediaTest, TextureSpansTheBoxAndScalesEveryCoefficient)
{
    // A colour that differs per channel, so each channel of every coefficient is scaled
    // separately.
    Ptr<ProbeTexture, 1> probe(new ProbeTexture(Color(0.5f, 0.25f, 2)));
    Ptr<Texture3DVolume, 1> v(new Texture3DVolume());
    v->bounds = BoundingBox(Vector(0, 0, 0), Vector(2, 2, 2));
    v->absorption = Color(1, 2, 3);
    v->scattering = Color(4, 5, 6);
    v->emission = Color(0.5f, 0.5f, 0.5f);
    v->density = 2;
    v->texture = Ptr<Texture<3>, 1>(probe);

    const Vector w(0, 0, 1);
    // The box centre (1,1,1) reaches the texture as (0.5,0.5,0.5) at lod 0; (1,2,3) × density 2 ×
    // (0.5,0.25,2) = (1,1,12).
    ExpectColor(Color(1, 1, 12), v->Absorption(Vector(1, 1, 1), w), 1e-6f, "absorption");
    EXPECT_FLOAT_EQ(0.5f, probe->last[0]);
    EXPECT_FLOAT_EQ(0.5f, probe->last[1]);
    EXPECT_FLOAT_EQ(0.5f, probe->last[2]);
    EXPECT_FLOAT_EQ(0.0f, probe->lastLod);
    // (0,2,1) maps to (0,1,0.5); (4,5,6) × 2 × (0.5,0.25,2) = (4,2.5,24).
    ExpectColor(Color(4, 2.5f, 24), v->Scattering(Vector(0, 2, 1), w), 1e-6f, "scattering");
    EXPECT_FLOAT_EQ(0.0f, probe->last[0]);
    EXPECT_FLOAT_EQ(1.0f, probe->last[1]);
    // Extinction is absorption plus scattering, (5,7,9) × 2 × (0.5,0.25,2) = (5,3.5,36); x = 3
    // maps to 1.5 with no clamping to the box.
    ExpectColor(Color(5, 3.5f, 36), v->Extinction(Vector(3, 1, 1), w), 1e-5f, "extinction");
    EXPECT_FLOAT_EQ(1.5f, probe->last[0]) << "points outside map outside";
    // Emission is scaled in the same way: 0.5 × 2 × (0.5,0.25,2).
    ExpectColor(Color(0.5f, 0.25f, 2), v->Emission(Vector(1, 1, 1), w), 1e-6f, "emission");
    EXPECT_EQ(v->bounds, v->GetBoundingBox());

    // Without a texture the coefficients are used as they are.
    v->texture = nullptr;
    // Just (5,7,9) times density 2.
    ExpectColor(Color(10, 14, 18), v->Extinction(Vector(1, 1, 1), w), 1e-6f, "no texture");
}

TEST(MediaTest, ADensityBelowZeroNotANumberOrInfiniteIsEmptySpace)
{
    struct Case
    {
        const char* name;
        float texture, density, expected;
    };
    // The largest finite float is the ceiling for every coefficient.
    const float largest = std::numeric_limits<float>::max();
    // Each coefficient is texture × density. For 1e30 × 1e30 the product overflows, so each
    // coefficient is held at largest/2 and their sum, the extinction, is exactly largest.
    const Case cases[] = {
        {"negative", -1, 1, 0},
        {"negative infinity", -Inf, 1, 0},
        {"not a number", NaN, 1, 0},
        {"infinite", Inf, 1, 0},
        // Held where extinction, the largest, reaches the float range: each keeps its ratio to it.
        {"past the float range", 1e30f, 1e30f, largest / 2},
        {"huge", 1e30f, 1, 1e30f},
        {"zero", 0, 1, 0},
        {"negative overall density", 0.5f, -2, 0},
        {"ordinary", 0.5f, 2, 1},
    };
    const Vector p(1, 1, 1), w(0, 0, 1);
    for (const Case& c : cases)
    {
        Ptr<Texture3DVolume, 1> v = UnitAbsorber(Ptr<Texture<3>, 1>(new ProbeTexture(Color(c.texture, c.texture, c.texture))));
        v->scattering = Color(1, 1, 1);
        v->emission = Color(1, 1, 1);
        v->density = c.density;
        // All three unit coefficients give texture × density, the same expected grey.
        for (const Color& k : {v->Absorption(p, w), v->Scattering(p, w), v->Emission(p, w)})
            EXPECT_EQ(k, Color(c.expected, c.expected, c.expected)) << c.name;
        // Extinction is absorption plus scattering, 2 × expected, capped at largest for the
        // overflowing row.
        const float e = std::fmin(2 * c.expected, largest);
        EXPECT_EQ(v->Extinction(p, w), Color(e, e, e)) << c.name;
        // Light crossing a negative medium is dimmed by nothing, never brightened.
        const Color tau = v->OpticalThickness(Ray{Vector(-1, 1, 1), Vector(1, 0, 0)}, 0.25f, 0.5f);
        EXPECT_TRUE(tau.r >= 0 && tau.g >= 0 && tau.b >= 0) << c.name;
    }
}

TEST(MediaTest, OpticalThicknessIntegratesInDistance)
{
    // Texture 1 and absorption 1 make the expected thickness equal the chord length inside the
    // box.
    Ptr<Texture3DVolume, 1> v = UnitAbsorber(Ptr<Texture<3>, 1>(new ConstTexture<3>(Color(1, 1, 1))));
    v->bounds = BoundingBox(Vector(0, 0, 0), Vector(1, 1, 1));

    struct Case
    {
        const char* name;
        Ray ray;
        float step, offset;
        float expected;
    };
    // Step and offset are measured in distance, so directions of length 4 or 0.125 still give the
    // chord of 1 that the unit direction gives.
    const Case cases[] = {
        // Enters at t = 1, leaves at t = 2: samples at 1, 1.25, 1.5 and 1.75.
        {"unit direction", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, 0.25f, 0, 1.0f},
        // The same chord with a direction of length 4: still one unit of distance.
        {"long direction", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 4)}, 0.25f, 0, 1.0f},
        {"short direction", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 0.125f)}, 0.25f, 0.5f, 1.0f},
        // Diagonal through the whole box, √3 long.
        {"diagonal", {Vector(-1, -1, -1), Vector(2, 2, 2)}, 0.001f, 0.5f, 1.7320508f},
        {"misses", {Vector(5, 5, 5), Vector(0, 0, 1)}, 0.25f, 0, 0.0f},
        {"ends before the box", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1), 0, 0.5f}, 0.25f, 0, 0.0f},
        {"starts inside", {Vector(0.5f, 0.5f, 0.5f), Vector(0, 0, 1)}, 0.125f, 0, 0.5f},
        // Steps that would never advance fall back to a finite march of the same chord.
        {"zero step", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, 0.0f, 0, 1.0f},
        {"negative step", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, -0.25f, 0, 1.0f},
        {"not a number step", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, NaN, 0, 1.0f},
        {"infinite step", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, Inf, 0, 1.0f},
        {"tiny step", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1)}, 1e-30f, 0, 1.0f},
        {"zero direction", {Vector(0.5f, 0.5f, 0.5f), Vector(0, 0, 0)}, 0.25f, 0, 0.0f},
        // A direction whose squared length overflows a float still measures one unit of distance.
        {"huge direction", {Vector(0.5f, 0.5f, -1), Vector(0, 0, 1e20f)}, 0.25f, 0, 1.0f},
    };
    // The medium is grey, so all three channels must match exactly.
    for (const Case& c : cases)
    {
        Color tau = v->OpticalThickness(c.ray, c.step, c.offset);
        EXPECT_NEAR(c.expected, tau.r, 2e-3f) << c.name;
        EXPECT_EQ(tau.r, tau.g) << c.name;
        EXPECT_EQ(tau.r, tau.b) << c.name;
    }

    // Exactly the samples of the fixed-step march.
    Ptr<ProbeTexture, 1> probe(new ProbeTexture(Color(1, 1, 1)));
    // The probe counts samples in the larger box below.
    v->texture = Ptr<Texture<3>, 1>(probe);
    v->bounds = BoundingBox(Vector(0, 0, 0), Vector(2, 2, 2));
    // Enters at t = 1 and leaves at t = 3; a step of 0.5 from offset 0 samples z = 0, 0.5, 1 and
    // 1.5, giving four samples × 0.5 = 2.
    Ray ray{Vector(1, 1, -1), Vector(0, 0, 1)};
    EXPECT_FLOAT_EQ(2.0f, v->OpticalThickness(ray, 0.5f, 0).r);
    EXPECT_EQ(4, probe->calls);
}

TEST(MediaTest, OpticalThicknessOfVaryingAndHomogeneousMedia)
{
    // Density x over [0, 1]: the integral along x is 1/2, with a midpoint march it is exact.
    Ptr<Texture3DVolume, 1> ramp = UnitAbsorber(Ptr<Texture<3>, 1>(new RampTexture()));
    // A unit box at the origin, so texture x equals world x.
    ramp->bounds = BoundingBox(Vector(0, 0, 0), Vector(1, 1, 1));
    // The direction has length 3: the ray enters at t = 1/3 and leaves at t = 2/3, one unit of
    // distance.
    Ray along{Vector(-1, 0.5f, 0.5f), Vector(3, 0, 0)};
    // Midpoints x = 0.005, 0.015, … summed and multiplied by 0.01 give exactly 1/2 for a linear
    // density.
    EXPECT_NEAR(0.5f, ramp->OpticalThickness(along, 0.01f, 0.5f).r, 1e-4f);

    Ptr<HomogeneousVolume, 1> fog(new HomogeneousVolume());
    fog->bounds = BoundingBox(Vector(0, 0, 0), Vector(1, 2, 3));
    fog->absorption = Color(0.5f, 1, 0);
    fog->scattering = Color(0.5f, 0, 2);
    fog->density = 2;
    // ((0.5+0.5), (1+0), (0+2)) × density 2 = (2,2,4).
    ExpectColor(Color(2, 2, 4), fog->Absorption(Vector(), Vector()) + fog->Scattering(Vector(), Vector()), 1e-6f, "sum");
    ExpectColor(Color(2, 2, 4), fog->Extinction(Vector(), Vector()), 1e-6f, "extinction");
    // Through the box along z: a chord of 3.
    Ray ray{Vector(0.5f, 1, -2), Vector(0, 0, 0.5f)};
    // The chord runs from z = 0 to z = 3; 3 × (2,2,4) = (6,6,12) to within 1e-5, even though the
    // step 0.3 with offset 0.7 does not divide it.
    ExpectColor(Color(6, 6, 12), fog->OpticalThickness(ray, 0.3f, 0.7f), 1e-5f, "homogeneous chord");
    // A miss must give exactly zero, with no tolerance.
    ExpectColor(Color(), fog->OpticalThickness(Ray{Vector(5, 5, 5), Vector(1, 0, 0)}, 0.3f, 0), 0, "miss");
    ExpectColor(Color(6, 6, 12), fog->OpticalThickness(Ray{Vector(0.5f, 1, -2), Vector(0, 0, 1e20f)}, 0.3f, 0.7f),
                1e-5f, "huge direction");
}

TEST(MediaTest, VolumesAttachToNodesWithTheirDefaults)
{
    TransformObject node;
    // Adds the volume as a component, so it reports the node as its owner.
    Ptr<Texture3DVolume, 1> v = node.AddComponent<Texture3DVolume>();
    ASSERT_TRUE(v);
    EXPECT_EQ(&node, v->GetTransformObject());
    EXPECT_EQ(BoundingBox(), v->bounds);
    EXPECT_EQ(Color(), v->absorption);
    EXPECT_EQ(Color(), v->scattering);
    EXPECT_EQ(Color(), v->emission);
    EXPECT_FALSE(v->texture);
    // Neither the base Volume nor Texture3DVolume is creatable through its class type, yet
    // Texture3DVolume is a Component.
    EXPECT_FALSE(Volume::ClassType()->IsCreatable());
    EXPECT_FALSE(Texture3DVolume::ClassType()->IsCreatable());
    EXPECT_TRUE(Texture3DVolume::ClassType()->IsSubclassOf(Component::ClassType()));
}

TEST(MediaTest, MeasuredMediaTable)
{
    const auto& table = VolumeScatteringProperties;
    // Strictly ascending keys also rule out duplicates.
    EXPECT_EQ(47, table.Count());
    for (int32_t i = 1; i < table.Count(); i++)
        EXPECT_LT(table.Keys()[i - 1], table.Keys()[i]) << "keys ascending at " << i;

    struct Row
    {
        const char16_t* name;
        Color first, second;
    };
    // The first colour is read from m.scattering and the second from m.absorption.
    const Row rows[] = {
        {u"Apple", Color(2.29f, 2.39f, 1.97f), Color(0.003f, 0.0034f, 0.046f)},
        {u"Cream", Color(7.38f, 5.47f, 3.15f), Color(0.0002f, 0.0028f, 0.0163f)},
        {u"Spectralon", Color(11.6f, 20.4f, 14.9f), Color(0, 0, 0)},
        {u"Wholemilk", Color(2.55f, 3.21f, 3.77f), Color(0.0011f, 0.0024f, 0.014f)},
        {u"Lowfat Milk", Color(0.9126f, 1.0748f, 1.25f), Color(0.0002f, 0.0004f, 0.0008f)},
        {u"Coke", Color(0.7143f, 1.1688f, 1.7169f), Color(0.6966f, 1.148f, 1.7169f)},
        {u"Head & Shoulders Shampoo", Color(0.3674f, 0.4527f, 0.5211f), Color(0.0883f, 0.1637f, 0.2125f)},
        {u"Pacific Ocean Surface Water", Color(3.3645f, 3.3158f, 3.2428f), Color(3.1845f, 3.1324f, 3.0147f)},
    };
    for (const Row& row : rows)
    {
        MeasuredSS m;
        // Names are converted to UTF-8 only so the failure messages are readable.
        ASSERT_TRUE(table.TryGetValue(String(row.name), m)) << String(row.name).ToUtf8();
        EXPECT_EQ(row.first, m.scattering) << String(row.name).ToUtf8();
        EXPECT_EQ(row.second, m.absorption) << String(row.name).ToUtf8();
    }

    MeasuredSS m;
    EXPECT_FALSE(table.TryGetValue(u"Water"_s, m));
    // Lookup matches the exact key, so a different case fails.
    EXPECT_FALSE(table.TryGetValue(u"coke"_s, m)) << "names are case-sensitive";

    // Every row is physical: nothing negative and, in the rows whose first colour is the extinction, no
    // absorption above it (a negative scattering coefficient). The other rows give the reduced
    // scattering coefficient, which absorption may exceed.
    const char16_t* reduced[] = {u"Apple", u"Chicken1", u"Chicken2", u"Cream", u"Ketchup", u"Marble",
                                 u"Potato", u"Skimmilk", u"Skin1", u"Skin2", u"Spectralon", u"Wholemilk"};
    // Rows not in the reduced list: 47 − 12 = 35.
    int extinctionRows = 0;
    for (int32_t i = 0; i < table.Count(); i++)
    {
        const MeasuredSS& e = table.Values()[i];
        const String& key = table.Keys()[i];
        bool isReduced = false;
        for (const char16_t* r : reduced)
            isReduced = isReduced || key == r;
        extinctionRows += isReduced ? 0 : 1;
        const float first[3] = {e.scattering.r, e.scattering.g, e.scattering.b};
        const float second[3] = {e.absorption.r, e.absorption.g, e.absorption.b};
        for (int c = 0; c < 3; c++)
        {
            EXPECT_GT(first[c], 0) << key.ToUtf8();
            EXPECT_GE(second[c], 0) << key.ToUtf8();
            // The absorption ≤ extinction rule applies only to rows whose first colour is
            // extinction.
            if (!isReduced)
            {
                EXPECT_LE(second[c], first[c]) << key.ToUtf8();
            }
        }
    }
    EXPECT_EQ(35, extinctionRows);
}
