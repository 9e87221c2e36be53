/*
 * Tests how GenericMaterial turns its texture slots into a BSDF, and that the result keeps energy.
 * Each table case sets the slots, builds the BSDF at a fixed hit point in a MemoryArena, names
 * every lobe through dynamic_cast into a Lobe record, and compares the printed lists. Other tests
 * map roughness to the Blinn exponent, read eta, estimate albedo by sampling the BSDF to bound
 * reflected plus transmitted light, and check normal mapping against a tangent frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Reflection/BRDFToBTDF.h"
#include "Reflection/Blinn.h"
#include "Reflection/FresnelBlend.h"
#include "Reflection/GenericMaterial.h"
#include "Reflection/Lambertian.h"
#include "Reflection/Microfacet.h"
#include "Reflection/SpecularReflection.h"
#include "Reflection/SpecularTransmission.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Support/Sphere.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;
using Scenes::Vertex;

namespace
{
    using TexturePtr = Ptr<Scenes::Texture<2>, 1>;

    // Constant textures ignore the hit point, so every case sees the same colour wherever it
    // samples.
    TexturePtr Const(float r, float g, float b) { return TexturePtr(new Scenes::ConstTexture<2>(Color(r, g, b))); }
    TexturePtr Const(float v) { return Const(v, v, v); }

    Vertex Hit(const Vector& normal = Vector(0, 0, 1), const Vector& tangent = Vector(1, 0, 0))
    {
        return Vertex(Vector(0, 0, 0), normal, tangent, Math::Vector2(0.25f, 0.75f));
    }

    // What a BxDF is, in words a table can hold.
    struct Lobe
    {
        // Class name of the lobe, prefixed with "Transmitted" when it is wrapped in a BRDFToBTDF.
        std::string kind;
        // Reflectance R or transmittance T; for FresnelBlend the sum of both its colours, so one
        // number stands for the pair.
        Color color;
        // Name from FresnelName, empty for lobes with no Fresnel term.
        std::string fresnel = "";
        // Blinn exponent of the lobe's distribution, 0 for lobes without one.
        float exponent = 0;

        bool operator==(const Lobe&) const = default;
    };

    // std::to_string prints six decimals, so the substring keeps "1.50" of "1.500000" and glass
    // prints as Dielectric(1.00,1.50). A complement names its wrapped term after "1-"; anything
    // else is "?".
    std::string FresnelName(const Fresnel* f)
    {
        if (auto d = dynamic_cast<const FresnelDielectric*>(f))
            return "Dielectric(" + std::to_string(d->etaOutside).substr(0, 4) + "," +
                std::to_string(d->etaInside).substr(0, 4) + ")";
        if (dynamic_cast<const FresnelNoOp*>(f))
            return "NoOp";
        if (auto c = dynamic_cast<const FresnelComplement*>(f))
            return "1-" + FresnelName(c->fresnel);
        return "?";
    }

    // Unwraps one BRDFToBTDF level before matching the concrete lobe; microfacet and blend
    // distributions are read as Blinn to fetch the exponent.
    Lobe Describe(const BxDF* b)
    {
        std::string prefix;
        if (auto t = dynamic_cast<const BRDFToBTDF*>(b))
        {
            prefix = "Transmitted";
            b = t->brdf;
        }
        if (auto l = dynamic_cast<const Lambertian*>(b))
            return {prefix + "Lambertian", l->R};
        if (auto m = dynamic_cast<const Microfacet*>(b))
            return {prefix + "Microfacet", m->R, FresnelName(m->fresnel),
                static_cast<const Blinn*>(m->distribution)->exponent};
        if (auto s = dynamic_cast<const SpecularReflection*>(b))
            return {prefix + "SpecularReflection", s->R, FresnelName(s->fresnel)};
        if (auto s = dynamic_cast<const SpecularTransmission*>(b))
            return {prefix + "SpecularTransmission", s->T, FresnelName(&s->fresnel)};
        if (auto f = dynamic_cast<const FresnelBlend*>(b))
            return {prefix + "FresnelBlend", f->Rd + f->Rs, "", static_cast<const Blinn*>(f->distribution)->exponent};
        return {"?", Color()};
    }

    // The BSDF lives in the local arena, so its lobes are described before the arena goes out of
    // scope.
    std::vector<Lobe> Lobes(const GenericMaterial& m)
    {
        MemoryArena arena;
        BSDF* bsdf = m.GetBSDF(Hit(), arena);
        std::vector<Lobe> lobes;
        for (int i = 0; i < bsdf->Count(); i++)
            lobes.push_back(Describe(bsdf->Get(i)));
        return lobes;
    }

    // Cases compare these strings rather than Lobe values, so colours match to six decimals and a
    // computed 0.5 * 0.3 need not equal 0.15f bit for bit.
    std::string Show(const std::vector<Lobe>& lobes)
    {
        std::string s;
        for (const Lobe& l : lobes)
            s += l.kind + "(" + std::to_string(l.color.r) + "," + std::to_string(l.color.g) + "," +
                std::to_string(l.color.b) + " " + l.fresnel + " e=" + std::to_string(l.exponent) + ") ";
        return s;
    }

    // Albedo for wo over the whole sphere by sampling the BSDF (delta lobes included), split by
    // the side of the surface the light leaves to.
    void Albedo(const BSDF& bsdf, const Vector& wo, double& reflected, double& transmitted)
    {
        // Static so the stratified pairs are built once and shared by every call.
        static const std::vector<float> u = Testing::StratifiedPairs(128);
        reflected = transmitted = 0;
        int n = int(u.size() / 2);
        for (int i = 0; i < n; i++)
        {
            Vector wi;
            float pdf = 0;
            // The lobe-choice number cycles through 64 evenly spaced strata of [0, 1),
            // independently of the direction pair.
            float uc = (float(i % 64) + 0.5f) / 64;
            Color f = bsdf.Sample(wo, wi, &u[2 * i], uc, pdf);
            // A zero pdf marks a rejected sample; it adds no light but still counts in the divisor
            // n.
            if (pdf == 0)
                continue;
            // The largest channel stands for the colour so any channel above 1 shows up;
            // f·|cos|/pdf averaged over n pairs estimates albedo, and the sign of the product of
            // the two cosines picks the side the light leaves to.
            double w = std::fmax(std::fmax(f.r, f.g), f.b) * std::fabs(dot(wi, bsdf.n)) / pdf / n;
            (dot(wi, bsdf.n) * dot(wo, bsdf.n) > 0 ? reflected : transmitted) += w;
        }
    }
}

// An empty material builds a BSDF with no lobes that evaluates black and has no BSSRDF; its type
// record chains GenericMaterial, Material, Object, and only GenericMaterial can be created.
TEST(GenericMaterial, DefaultsAndTypeRecord)
{
    GenericMaterial m;
    EXPECT_EQ(0.0f, m.Refractive);
    EXPECT_FALSE(m.FresnelBlend);
    EXPECT_EQ(0.0f, m.Roughness);
    EXPECT_FALSE(m.HasBSSRDF());
    MemoryArena arena;
    EXPECT_EQ(nullptr, m.GetBSSRDF(Hit(), arena));
    BSDF* bsdf = m.GetBSDF(Hit(), arena);
    ASSERT_NE(nullptr, bsdf);
    EXPECT_EQ(0, bsdf->Count());
    EXPECT_EQ(Color(), bsdf->Evaluate(Vector(0, 0, 1), Vector(0, 0.6f, 0.8f)));

    EXPECT_EQ(GenericMaterial::ClassType(), m.GetType());
    EXPECT_EQ(Material::ClassType(), GenericMaterial::ClassType()->GetBase());
    EXPECT_EQ(Object::ClassType(), Material::ClassType()->GetBase());
    EXPECT_TRUE(GenericMaterial::ClassType()->IsCreatable());
    EXPECT_FALSE(Material::ClassType()->IsCreatable());
    Ptr<Material, 1> made(GenericMaterial::ClassType()->CreateInstance<Material>());
    ASSERT_NE(nullptr, made.Get());
    EXPECT_EQ(0, made->GetBSDF(Hit(), arena)->Count());
}

TEST(GenericMaterial, LayersBuiltFromTheSlots)
{
    const std::string glass = "Dielectric(1.00,1.50)";
    struct Case
    {
        const char* what;
        float refractive = 0;
        bool fresnelBlend = false;
        TexturePtr diffuse, glossy, specular, opacity;
        float roughness = 0;
        std::vector<Lobe> expected;
    };
    // With Refractive nonzero, opacity splits diffuse per channel: diffuse 1 with opacity (0.5, 0,
    // 0) reflects (0.5, 1, 1) and transmits (0.5, 0, 0). Glossy and mirror reflections keep their
    // full colour, and only their transmitted copy is scaled by opacity. Roughness 0 or below
    // gives exponent 100000. In the last case red sums 0.8 + 0.5 + 0.7 = 2, so each red is halved,
    // while green sums to 0.6 and stays.
    std::vector<Case> cases = {
        {"diffuse only", 0, false, Const(0.5f), {}, {}, {}, 0, {{"Lambertian", Color(0.5f)}}},
        {"black diffuse adds nothing", 0, false, Const(0), {}, {}, {}, 0, {}},
        // What is transmitted is not also reflected.
        {"translucent diffuse", 1.5f, false, Const(1), {}, {}, Const(0.5f, 0, 0), 0,
            {{"Lambertian", Color(0.5f, 1, 1)}, {"TransmittedLambertian", Color(0.5f, 0, 0)}}},
        {"fully translucent diffuse", 1.5f, false, Const(1), {}, {}, Const(1), 0,
            {{"TransmittedLambertian", Color(1.0f)}}},
        {"no refractive index, no transmission", 0, false, Const(1), {}, {}, Const(1), 0,
            {{"Lambertian", Color(1.0f)}}},
        {"black opacity, no transmission", 1.5f, false, Const(1), {}, {}, Const(0), 0,
            {{"Lambertian", Color(1.0f)}}},
        {"glossy at roughness 1", 0, false, {}, Const(0.7f), {}, {}, 1, {{"Microfacet", Color(0.7f), "NoOp", 1}}},
        {"glossy at roughness -1 is clamped", 0, false, {}, Const(0.7f), {}, {}, -1,
            {{"Microfacet", Color(0.7f), "NoOp", 100000}}},
        {"glossy at roughness 0", 0, false, {}, Const(0.7f), {}, {}, 0,
            {{"Microfacet", Color(0.7f), "NoOp", 100000}}},
        // The transmitted copy carries the light the surface does not reflect: 1 - F.
        {"translucent glossy", 1.5f, false, {}, Const(0.8f), {}, Const(0.5f), 1,
            {{"Microfacet", Color(0.8f), glass, 1}, {"TransmittedMicrofacet", Color(0.4f), "1-" + glass, 1}}},
        {"mirror with refractive index", 1.5f, false, {}, {}, Const(1), {}, 0,
            {{"SpecularReflection", Color(1.0f), glass}}},
        {"mirror without refractive index", 0, false, {}, {}, Const(1), {}, 0,
            {{"SpecularReflection", Color(1.0f), "NoOp"}}},
        {"glass", 1.5f, false, {}, {}, Const(1), Const(1), 0,
            {{"SpecularReflection", Color(1.0f), glass}, {"SpecularTransmission", Color(1.0f), glass}}},
        {"fresnel blend ignores mirror and opacity", 1.5f, true, Const(0.5f), Const(0.25f), Const(1), Const(1), 1,
            {{"FresnelBlend", Color(0.75f), "", 1}}},
        {"fresnel blend with empty slots", 0, true, {}, {}, {}, {}, 1, {{"FresnelBlend", Color(), "", 1}}},
        {"every layer", 1.5f, false, Const(0.3f), Const(0.3f), Const(0.3f), Const(0.5f), 1,
            {{"Lambertian", Color(0.15f)}, {"TransmittedLambertian", Color(0.15f)},
                {"Microfacet", Color(0.3f), glass, 1}, {"TransmittedMicrofacet", Color(0.15f), "1-" + glass, 1},
                {"SpecularReflection", Color(0.3f), glass}, {"SpecularTransmission", Color(0.15f), glass}}},
        // Layers may not add up to more light than arrives: a channel whose colours sum above 1
        // is shared out in proportion.
        {"layers summing above one share the light", 0, false, Const(0.8f, 0.2f, 0), Const(0.5f, 0.2f, 0),
            Const(0.7f, 0.2f, 0), {}, 1,
            {{"Lambertian", Color(0.4f, 0.2f, 0)}, {"Microfacet", Color(0.25f, 0.2f, 0), "NoOp", 1},
                {"SpecularReflection", Color(0.35f, 0.2f, 0), "NoOp"}}},
    };
    // Each case starts from a fresh material so no slot carries over from the previous one.
    for (const Case& c : cases)
    {
        GenericMaterial m;
        m.Refractive = c.refractive;
        m.FresnelBlend = c.fresnelBlend;
        m.Diffuse = c.diffuse;
        m.Glossy = c.glossy;
        m.Specular = c.specular;
        m.Opacity = c.opacity;
        m.Roughness = c.roughness;
        std::vector<Lobe> lobes = Lobes(m);
        EXPECT_EQ(Show(c.expected), Show(lobes)) << c.what;
    }
}

// The table fits exponent = 10^(5(1 - roughness)): 0.5 gives 10^2.5 = 316.23 and 0.8 gives 10^1 =
// 10. The tolerance is relative to the expected exponent.
TEST(GenericMaterial, RoughnessMapsToBlinnExponent)
{
    struct Case
    {
        float roughness, exponent;
    };
    const Case cases[] = {{0, 100000}, {0.5f, 316.22777f}, {1, 1}, {0.8f, 10}};
    for (const Case& c : cases)
    {
        GenericMaterial m;
        m.Roughness = c.roughness;
        EXPECT_NEAR(c.exponent, m.BlinnExponent(), 1e-4f * c.exponent) << c.roughness;
    }
}

// eta is taken from Refractive even when FresnelBlend replaces the other layers.
TEST(GenericMaterial, EtaIsTheRefractiveIndex)
{
    GenericMaterial m;
    m.Refractive = 1.33f;
    m.FresnelBlend = true;
    MemoryArena arena;
    EXPECT_EQ(1.33f, m.GetBSDF(Hit(), arena)->eta);
}

// Each white layer, transmitting or not, returns at most the light that arrives. The glossy
// layer's transmitted copy carries the share the Fresnel term does not reflect, so at normal
// incidence on glass most of the light goes through.
TEST(GenericMaterial, TransmittingLayersConserveEnergy)
{
    struct Case
    {
        const char* what;
        TexturePtr diffuse, glossy, specular;
        float opacity;
        double minTransmittedAtNormal;
    };
    // Glass reflects about 0.04 at normal incidence, so a fully translucent mirror must pass at
    // least 0.95 and a half translucent one about half of that.
    const Case cases[] = {
        {"diffuse", Const(1), {}, {}, 1, 0.99},
        {"half translucent diffuse", Const(1), {}, {}, 0.5f, 0.49},
        {"glossy", {}, Const(1), {}, 1, 0.85},
        {"half translucent glossy", {}, Const(1), {}, 0.5f, 0.42},
        {"mirror", {}, {}, Const(1), 1, 0.95},
        {"half translucent mirror", {}, {}, Const(1), 0.5f, 0.47},
    };
    for (const Case& c : cases)
    {
        GenericMaterial m;
        m.Refractive = 1.5f;
        m.Roughness = 0.6f;
        m.Diffuse = c.diffuse;
        m.Glossy = c.glossy;
        m.Specular = c.specular;
        m.Opacity = Const(c.opacity);
        // -0.5 looks from inside the surface; the 1.01 bound leaves room for Monte Carlo noise.
        for (float cosTheta : {1.0f, 0.7f, 0.3f, -0.5f})
        {
            MemoryArena arena;
            // A tangent neither unit nor perpendicular to the normal, so the test does not rely on
            // a tidy frame.
            Vertex hit = Hit(Vector(0, 0, 1), Vector(2, 0, 0.3f));
            BSDF* bsdf = m.GetBSDF(hit, arena);
            Vector wo = Testing::Direction(cosTheta, 0.4f);
            double reflected, transmitted;
            Albedo(*bsdf, wo, reflected, transmitted);
            std::string at = std::string(c.what) + " cos " + std::to_string(cosTheta);
            EXPECT_LE(reflected + transmitted, 1.01) << at << " r=" << reflected << " t=" << transmitted;
            if (cosTheta == 1.0f)
            {
                EXPECT_GE(transmitted, c.minTransmittedAtNormal) << at;
            }
        }
    }
}

// White layers stacked on one surface still reflect no more than arrives, at any angle.
TEST(GenericMaterial, StackedWhiteLayersConserveEnergy)
{
    // Refractive 0 gives NoOp terms and no transmission, 1.5 gives dielectric ones; three white
    // layers would sum to 3 without the per-channel sharing.
    for (float refractive : {0.0f, 1.5f})
    {
        GenericMaterial m;
        m.Refractive = refractive;
        m.Roughness = 0.6f;
        m.Diffuse = Const(1);
        m.Glossy = Const(1);
        m.Specular = Const(1);
        for (float cosTheta : {1.0f, 0.7f, 0.3f, 0.05f})
        {
            MemoryArena arena;
            BSDF* bsdf = m.GetBSDF(Hit(), arena);
            double reflected, transmitted;
            Albedo(*bsdf, Testing::Direction(cosTheta, 0.4f), reflected, transmitted);
            EXPECT_LE(reflected + transmitted, 1.01) << "eta " << refractive << " cos " << cosTheta;
        }
    }
}

// Colours from textures need not lie in [0, 1]; the coupled diffuse-glossy layer must still return no more
// than arrives, and nothing negative or not a number.
TEST(GenericMaterial, FresnelBlendWithColoursOutsideTheUnitRangeConservesEnergy)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        TexturePtr diffuse, glossy;
    };
    const Case cases[] = {
        {"bright diffuse", Const(2), Const(0.04f)},
        {"bright glossy", Const(0.5f), Const(1.5f)},
        {"both bright", Const(3), Const(3)},
        {"negative", Const(-1), Const(-0.5f)},
        {"not a number", Const(NaN, 0.5f, 0.5f), Const(0.2f, NaN, 0.2f)},
    };
    // A separate pass with the lobe choice fixed at 0.5 checks each returned value, not only the
    // albedo sum.
    const std::vector<float> u = Testing::StratifiedPairs(64);
    for (const Case& c : cases)
    {
        GenericMaterial m;
        m.FresnelBlend = true;
        m.Roughness = 0.6f;
        m.Diffuse = c.diffuse;
        m.Glossy = c.glossy;
        for (float cosTheta : {1.0f, 0.7f, 0.3f, 0.05f})
        {
            MemoryArena arena;
            BSDF* bsdf = m.GetBSDF(Hit(), arena);
            const Vector wo = Testing::Direction(cosTheta, 0.4f);
            const std::string at = std::string(c.what) + " cos " + std::to_string(cosTheta);
            double reflected, transmitted;
            Albedo(*bsdf, wo, reflected, transmitted);
            EXPECT_LE(reflected + transmitted, 1.01) << at;
            for (size_t i = 0; i < u.size(); i += 2)
            {
                Vector wi;
                float pdf = 0;
                const Color f = bsdf->Sample(wo, wi, &u[i], 0.5f, pdf);
                // Any comparison with NaN is false, so a NaN channel fails this check just as a
                // negative one does.
                EXPECT_TRUE(f.r >= 0 && f.g >= 0 && f.b >= 0) << at << " f=(" << f.r << ", " << f.g << ", " << f.b << ")";
            }
        }
    }
}

TEST(Material, NormalMapPerturbsInAnOrthonormalFrame)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Vector tangent;
        Color map;
        Vector expected;
    };
    const Vector skewed(2, 0, 0.5f);
    // Map colours go from [0, 1] to [-1, 1] per axis in the frame (tangent, t x n, normal): red
    // points along the tangent, and green along t x n = (0, -1, 0) for t = (1, 0, 0), n = (0, 0,
    // 1). The skewed tangent (2, 0, 0.5) must give the same result as the unit one, and grey 0.5
    // maps to a zero vector that leaves the normal alone.
    const Case cases[] = {
        {"flat map", skewed, Color(0.5f, 0.5f, 1), Vector(0, 0, 1)},
        {"towards the tangent", skewed, Color(1, 0.5f, 0.5f), Vector(1, 0, 0)},
        {"towards the bitangent t x n", skewed, Color(0.5f, 1, 0.5f), Vector(0, -1, 0)},
        {"halfway", skewed, Color(1, 0.5f, 1), Vector(1, 0, 1).Normalize()},
        {"halfway, unit tangent", Vector(1, 0, 0), Color(1, 0.5f, 1), Vector(1, 0, 1).Normalize()},
        {"map without direction keeps the normal", skewed, Color(0.5f), Vector(0, 0, 1)},
        {"NaN tangent, flat map", Vector(NaN, 0, 0), Color(0.5f, 0.5f, 1), Vector(0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        GenericMaterial m;
        m.Normal = Const(c.map.r, c.map.g, c.map.b);
        Vertex v = Hit(Vector(0, 0, 1), c.tangent);
        m.ApplyNormalMap(v);
        EXPECT_NEAR(c.expected.x, v.normal.x, 1e-6f) << c.what;
        EXPECT_NEAR(c.expected.y, v.normal.y, 1e-6f) << c.what;
        EXPECT_NEAR(c.expected.z, v.normal.z, 1e-6f) << c.what;
        // The map changes only the normal; the tangent stays as given, NaN included.
        EXPECT_TRUE(v.tangent == c.tangent || std::isnan(c.tangent.x)) << c.what;
    }
    // A NaN tangent with a tilting map still gives a unit normal.
    GenericMaterial m;
    // Maps to about (0.8, -0.6, 0.6), a tilt the NaN tangent must not turn into a non-unit normal.
    m.Normal = Const(0.9f, 0.2f, 0.8f);
    Vertex v = Hit(Vector(0, 0, 1), Vector(NaN, NaN, NaN));
    m.ApplyNormalMap(v);
    EXPECT_NEAR(1.0f, v.normal.Length(), 1e-6f);

    // Without a Normal texture the normal is left exactly as it was.
    GenericMaterial plain;
    Vertex untouched = Hit(Vector(0, 0.6f, 0.8f), Vector(1, 0, 0));
    plain.ApplyNormalMap(untouched);
    EXPECT_EQ(Vector(0, 0.6f, 0.8f), untouched.normal);
}
