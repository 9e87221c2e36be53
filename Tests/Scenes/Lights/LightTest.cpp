/*
 * Exercises the light components (point, spot, directional, area and the two skyboxes) through
 * their type registration, defaults, Sample and SampleEmission results, power, and placement in a
 * transform hierarchy. The helpers in the anonymous namespace wrap Light::Sample with fixed sample
 * numbers and a shared Context and Random. They also integrate the intensity recovered from Sample
 * over the sphere, so Power can be compared with what the light actually sends. Sentinel values in
 * Result and in hand-made rays let a test see which outputs a call leaves untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Core/Math/Quaternion.h"
#include "Core/Random.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Textures/ConstTexture.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Olvren::Math::Quaternion;
using Olvren::Math::Vector;

namespace
{
    constexpr double Pi = 3.141592653589793;
    // Expected maxt of rays that have no end point, such as directional and sky shadow rays.
    constexpr float Inf = std::numeric_limits<float>::infinity();

    // Holds one Sample call's outputs. The ray and pdf start at sentinel values such as 9 and -9,
    // so a test can tell whether Sample wrote them, which matters for the black cases.
    struct Result
    {
        Color radiance;
        Ray ray{Vector(9, 9, 9), Vector(9, 9, 9), -9, -9, 7};
        float pdf = -9;
    };

    // Samples once at p with the fixed pair u = (0.3, 0.6). The Context and Random are static, so
    // every call shares them and the generator's state carries over from call to call. mint is
    // passed straight through and reappears as the shadow ray's mint.
    Result SampleAt(const Light& light, const Vector& p, float mint = 0.01f)
    {
        static Context context;
        static Random rng(1);
        const float u[2] = {0.3f, 0.6f};
        Result r;
        r.radiance = light.Sample(context, p, mint, rng, u, &r.ray, &r.pdf);
        return r;
    }

    // Compares each component separately so a failure message names the vector. A tolerance of 0
    // still demands exact equality through EXPECT_NEAR.
    void ExpectVector(const Vector& expected, const Vector& actual, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
        EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
        EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
    }

    // ∫ over all directions of the radiant intensity, read from Sample at distance r: the total power. nz
    // bands in z (which measure solid angle directly) by nphi steps around the z axis.
    double IntegrateIntensity(const Light& light, const Vector& centre, int nz, int nphi)
    {
        double sum = 0;
        // radiance.g·r² undoes the inverse-square falloff of Sample. For example, intensity 1 read
        // at distance 3 gives 1/9, and times 9 gives back 1.
        const float r = 3;
        for (int i = 0; i < nz; i++)
        {
            // Midpoints of equal-height z bands: such bands cover equal solid angle on the unit
            // sphere. Every sample therefore weighs 4π/(nz·nphi), applied once in the return.
            double z = -1 + 2 * (i + 0.5) / nz;
            double s = std::sqrt(1 - z * z);
            for (int j = 0; j < nphi; j++)
            {
                double phi = 2 * Pi * (j + 0.5) / nphi;
                Vector w(float(s * std::cos(phi)), float(s * std::sin(phi)), float(z));
                sum += SampleAt(light, centre + w * r).radiance.g * r * r;
            }
        }
        return sum * 4 * Pi / (double(nz) * nphi);
    }
}

TEST(LightTest, TypesAndDefaults)
{
    struct Case
    {
        const Type* type;
        bool creatable;
    };
    // Abstract bases and AreaLight must refuse creation through their Type. Every listed type must
    // still derive from Component.
    const Case cases[] = {
        {Light::ClassType(), false},          {StandaloneLight::ClassType(), false}, {SamplableLight::ClassType(), false},
        {PointLight::ClassType(), true},      {DirectLight::ClassType(), true},      {SpotLight::ClassType(), true},
        {AreaLight::ClassType(), false},      {Skybox::ClassType(), false},          {SkyboxSphere::ClassType(), true},
        {SkyboxCube::ClassType(), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.creatable, c.type->IsCreatable()) << c.type->GetName().ToUtf8();
        EXPECT_TRUE(c.type->IsSubclassOf(Component::ClassType())) << c.type->GetName().ToUtf8();
    }
    EXPECT_TRUE(SpotLight::ClassType()->IsSubclassOf(StandaloneLight::ClassType()));
    EXPECT_TRUE(SkyboxCube::ClassType()->IsSubclassOf(SamplableLight::ClassType()));

    // Created through the Type's factory instead of new, so the factory path is checked to give
    // the same defaults.
    Ptr<Light, 1> point(PointLight::ClassType()->CreateInstance<Light>());
    ASSERT_TRUE(point);
    EXPECT_EQ(Color(), point->Intensity) << "a new light is dark";
    EXPECT_TRUE(point->IsStandalone());
    EXPECT_TRUE(point->enabled);
    // A point light has no extent, so its box is the empty box.
    EXPECT_EQ(BoundingBox::Empty, point->GetBoundingBox());
    SpotLight spot;
    // Default cone cosines. The falloff cases in the next test are computed from these exact
    // values.
    EXPECT_FLOAT_EQ(0.9238795f, spot.CosTotalWidth);
    EXPECT_FLOAT_EQ(0.9659258f, spot.CosFalloffStart);
    AreaLight area;
    EXPECT_FALSE(area.IsStandalone());
    EXPECT_EQ(1, area.SampleNum);
    EXPECT_EQ(Color(), area.Intensity);
    SkyboxSphere sky;
    EXPECT_EQ(Color(1, 1, 1), sky.Intensity);
    EXPECT_FALSE(sky.IsStandalone());
}

TEST(LightTest, PointSpotAndDirectionalSamples)
{
    PointLight point;
    point.Intensity = Color(1, 1, 1);
    // Intensity 1 at distance 2 gives 1/2² = 0.25. The shadow ray starts at the receiver, points
    // at the light and stops at the light's distance, 2.
    Result r = SampleAt(point, Vector(0, 0, -2), 0.02f);
    EXPECT_FLOAT_EQ(0.25f, r.radiance.r);
    ExpectVector(Vector(0, 0, 1), r.ray.direction, 0, "point direction");
    EXPECT_EQ(Vector(0, 0, -2), r.ray.origin);
    EXPECT_FLOAT_EQ(0.02f, r.ray.mint);
    EXPECT_FLOAT_EQ(2.0f, r.ray.maxt);
    EXPECT_EQ(1.0f, r.pdf);
    // A point on the light itself receives nothing rather than infinity.
    EXPECT_EQ(Color(), SampleAt(point, Vector()).radiance);

    DirectLight direct;
    direct.Intensity = Color(0.5f, 1, 2);
    r = SampleAt(direct, Vector(4, -3, 7));
    EXPECT_EQ(Color(0.5f, 1, 2), r.radiance);
    EXPECT_EQ(Vector(0, 0, -1), r.ray.direction) << "light travels along +z, shadow rays go back";
    // A directional light has no position, so its shadow ray is unbounded, and its pdf is 1 as for
    // a delta light.
    EXPECT_EQ(Inf, r.ray.maxt);
    EXPECT_EQ(1.0f, r.pdf);

    // The spot cone around +z: full inside the inner cone, linear in the cosine to the outer one.
    SpotLight spot;
    spot.Intensity = Color(1, 1, 1);
    struct Case
    {
        float cosTheta, distance, expected;
    };
    // Worked cases: cos 0.97 lies inside the inner cone, so full intensity over 2² gives 0.25. cos
    // 0.95 is a fraction of the way from the outer to the inner cosine, divided by 4. Exactly the
    // outer cosine, anything outside it, and the back direction all give 0.
    const Case cases[] = {
        {1.0f, 1, 1.0f},
        {0.97f, 2, 0.25f},
        {0.95f, 2, (0.95f - 0.9238795f) / (0.9659258f - 0.9238795f) / 4},
        {0.93f, 1, (0.93f - 0.9238795f) / (0.9659258f - 0.9238795f)},
        {0.9238795f, 1, 0.0f},
        {0.9f, 1, 0.0f},
        {-1.0f, 1, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Puts p in the xz plane at the case's angle from +z and at the case's distance.
        const float s = std::sqrt(1 - c.cosTheta * c.cosTheta);
        const Vector p = Vector(s, 0, c.cosTheta) * c.distance;
        r = SampleAt(spot, p);
        EXPECT_NEAR(c.expected, r.radiance.r, 1e-4f) << "cos " << c.cosTheta;
        if (c.expected > 0)
        {
            EXPECT_NEAR(c.distance, r.ray.maxt, 1e-5f);
            ExpectVector(-p / c.distance, r.ray.direction, 1e-6f, "spot direction");
            EXPECT_EQ(1.0f, r.pdf);
        }
        else
        {
            // Black samples must leave the ray where SampleAt's sentinel put it.
            EXPECT_EQ(Vector(9, 9, 9), r.ray.origin) << "black leaves the ray as it was";
        }
    }
    // The same falloff at distance 1: (0.95 − 0.9238795)/(0.9659258 − 0.9238795) ≈ 0.0261/0.0420 ≈
    // 0.621.
    EXPECT_NEAR(0.621f, SampleAt(spot, Vector(std::sqrt(1 - 0.95f * 0.95f), 0, 0.95f)).radiance.r, 1e-3f);
}

TEST(LightTest, StandaloneLightsEmitNoRays)
{
    PointLight point;
    DirectLight direct;
    SpotLight spot;
    const Light* lights[] = {&point, &direct, &spot};
    const float position[3] = {0.1f, 0.2f, 0.3f}, u[2] = {0.4f, 0.5f};
    for (const Light* light : lights)
    {
        // The array holds const pointers, hence the cast. Intensity is made nonzero so the black
        // result comes from the light being standalone and not from a dark light.
        const_cast<Light*>(light)->Intensity = Color(1, 1, 1);
        Ray ray;
        float pdf = -1;
        EXPECT_EQ(Color(), light->SampleEmission(Vector(), 10, 0.001f, position, u, &ray, &pdf));
        // pdf must keep its sentinel -1, so nothing was written.
        EXPECT_EQ(-1, pdf);
    }
}

TEST(LightTest, PowerIsTheIntegralOfTheEmittedIntensity)
{
    static Context context;
    // The box (0,0,0)–(2,2,2) has a bounding sphere of radius √3 (half the diagonal √12), whose
    // disc has area 3π. The directional power is intensity × 3π: red 1 gives 3π, blue 3 gives 9π.
    context.box = BoundingBox(Vector(0, 0, 0), Vector(2, 2, 2));
    DirectLight direct;
    direct.Intensity = Color(1, 2, 3);
    Color power = direct.Power(context);
    EXPECT_NEAR(3 * Pi, power.r, 1e-5);
    EXPECT_NEAR(9 * Pi, power.b, 1e-5);

    SpotLight spot;
    spot.Intensity = Color(2, 2, 2);
    // With the default cosines, 2π(1 − (0.9238795 + 0.9659258)/2) ≈ 2π·0.0551 ≈ 0.3462 per unit
    // intensity, times intensity 2.
    EXPECT_NEAR(2 * 0.3462f, spot.Power(context).r, 1e-4f);

    PointLight point;
    point.Intensity = Color(1, 1, 1);
    // 4π for an isotropic unit intensity. The integral on the next line checks that Sample sends
    // the same total.
    EXPECT_NEAR(12.566371f, point.Power(context).r, 1e-5f);
    EXPECT_NEAR(4 * Pi, IntegrateIntensity(point, Vector(), 64, 64), 1e-3);

    // The spot's power is what its cone actually sends, for any pair of cone angles.
    struct Cone
    {
        float outer, inner;
    };
    // The cones include an inner cosine below the outer one (0.8, 0.5), equal cosines (0.7, 0.7)
    // and an outer cone wider than a hemisphere (−0.5). Power must match the integral for each of
    // them.
    const Cone cones[] = {{0.9238795f, 0.9659258f}, {0.5f, 0.8f}, {0.0f, 0.2f}, {-0.5f, 0.9f}, {0.7f, 0.7f}, {0.8f, 0.5f}};
    for (const Cone& c : cones)
    {
        spot.CosTotalWidth = c.outer;
        spot.CosFalloffStart = c.inner;
        spot.Intensity = Color(1, 1, 1);
        // Many bands in z, since the cone edges are discontinuities; the cone is round about z.
        double integral = IntegrateIntensity(spot, Vector(), 20000, 4);
        // Compared as a ratio, so the 0.2% tolerance is relative to the cone's power.
        EXPECT_NEAR(1.0, spot.Power(context).g / integral, 2e-3) << c.outer << " " << c.inner;
    }
}

TEST(LightTest, StandaloneLightsActWhereTheirNodePutsThem)
{
    // A parent moved and turned, a child moved and scaled: the light is at the child's world origin and
    // its axis is the child's +z in world space.
    TransformObject parent;
    parent.transform.position = Vector(1, 2, 3);
    parent.transform.rotation = Quaternion::AxisAngle(Vector(0, 1, 0), float(Pi / 2));
    Ptr<TransformObject, 1> child(new TransformObject());
    child->transform.position = Vector(0, 0, 2);
    child->transform.scale = Vector(3, 3, 3);
    ASSERT_TRUE(parent.AddChild(child));
    // The parent's quarter turn about y carries the child's (0,0,2) to (2,0,0), which added to
    // (1,2,3) gives (3,2,3). The child's scale 3 does not move its own origin, and local +z turns
    // into world +x.
    const Math::Transform world(child->LocalToWorld());
    const Vector origin = world.TransformPoint(Vector());
    const Vector axis = world.TransformVector(Vector(0, 0, 1)).Normalize();
    ExpectVector(Vector(3, 2, 3), origin, 1e-5f, "world origin");
    ExpectVector(Vector(1, 0, 0), axis, 1e-5f, "world axis");

    Ptr<PointLight, 1> point(new PointLight());
    Ptr<SpotLight, 1> spot(new SpotLight());
    Ptr<DirectLight, 1> direct(new DirectLight());
    ASSERT_TRUE(child->AddComponent(point));
    ASSERT_TRUE(child->AddComponent(spot));
    ASSERT_TRUE(child->AddComponent(direct));
    Light* lights[] = {point.Get(), spot.Get(), direct.Get()};
    for (Light* light : lights)
    {
        light->Intensity = Color(1, 1, 1);
        // Each light is handed the world transform explicitly. The position and axis getters must
        // read from it.
        light->SetWorldTransform(world);
        ExpectVector(origin, light->GetWorldPosition(), 1e-5f, "position");
        ExpectVector(axis, light->GetWorldAxis(), 1e-5f, "axis");
    }

    // Distances stay in world units whatever the node's scale.
    Result r = SampleAt(*point, origin + Vector(0, -2, 0));
    // 1/2² = 0.25 with a ray of length 2, so the node's scale of 3 has not stretched the distance.
    EXPECT_NEAR(0.25f, r.radiance.r, 1e-5f);
    ExpectVector(Vector(0, 1, 0), r.ray.direction, 1e-5f, "towards the light");
    EXPECT_NEAR(2.0f, r.ray.maxt, 1e-5f);

    // The spot shines along world +x now, not along world +z.
    r = SampleAt(*spot, origin + Vector(2, 0, 0));
    EXPECT_NEAR(0.25f, r.radiance.r, 1e-5f);
    ExpectVector(Vector(-1, 0, 0), r.ray.direction, 1e-5f, "spot shadow ray");
    // Points on the old +z axis and behind the spot lie outside its cone and get nothing.
    EXPECT_EQ(Color(), SampleAt(*spot, origin + Vector(0, 0, 2)).radiance);
    EXPECT_EQ(Color(), SampleAt(*spot, origin + Vector(-2, 0, 0)).radiance);

    r = SampleAt(*direct, Vector(-5, 0, 0));
    // The light travels along world +x, so from any receiver the shadow ray points back along −x.
    ExpectVector(Vector(-1, 0, 0), r.ray.direction, 1e-5f, "directional shadow ray against the travel");

    // A mirrored node turns the axis round, as the preview draws it; a flattened one keeps the turned axis.
    Math::Transform mirrored = world;
    // A negative z scale mirrors the node; the expected axis flips to −x.
    mirrored.scale = Vector(1, 1, -2);
    spot->SetWorldTransform(mirrored);
    ExpectVector(Vector(-1, 0, 0), spot->GetWorldAxis(), 1e-5f, "mirrored");
    Math::Transform flat = world;
    // A zero z scale flattens the node; the expected axis stays +x and is not degenerate.
    flat.scale = Vector(1, 1, 0);
    spot->SetWorldTransform(flat);
    ExpectVector(Vector(1, 0, 0), spot->GetWorldAxis(), 1e-5f, "flattened");
}

TEST(LightTest, SkySamplesThroughTheContext)
{
    Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
    // Constant map 0.5 times the default intensity 1 gives 0.5.
    sky->SetRadianceMap(Ptr<Texture<2>, 1>(new ConstTexture<2>(Color(0.5f, 0.5f, 0.5f))));
    Context context;
    Random rng(5);
    const float u[2] = {0.25f, 0.5f};
    Ray ray;
    float pdf = 0;
    Color c = sky->Sample(context, Vector(1, 2, 3), 0.01f, rng, u, &ray, &pdf);
    EXPECT_EQ(Color(0.5f, 0.5f, 0.5f), c);
    ExpectVector(Vector(1, 0, 0), ray.direction, 1e-6f, "θ = π/2 from +y, φ = π/2 from +z");
    EXPECT_EQ(Vector(1, 2, 3), ray.origin);
    EXPECT_FLOAT_EQ(0.01f, ray.mint);
    EXPECT_EQ(Inf, ray.maxt);
    // Sampling uniform in the map's (u, v) has density 1/(2π² sinθ) per solid angle. At θ = π/2
    // that is 1/(2π²) ≈ 0.0507.
    EXPECT_NEAR(1 / (2 * Pi * Pi), pdf, 1e-6);
    // Pdf is queried from the origin, not from the sampling point (1,2,3), so the sky's density
    // must not depend on the receiver.
    EXPECT_NEAR(pdf, sky->Pdf(Vector(), ray.direction), 1e-6f);

    sky->Intensity = Color();
    Ray untouched{Vector(7, 7, 7), Vector(1, 0, 0)};
    pdf = -2;
    // With zero intensity the sky returns black and must leave the ray's origin and the pdf
    // sentinel unchanged.
    EXPECT_EQ(Color(), sky->Sample(context, Vector(), 0, rng, u, &untouched, &pdf));
    EXPECT_EQ(Vector(7, 7, 7), untouched.origin);
    EXPECT_EQ(-2, pdf);
}
