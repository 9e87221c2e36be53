/*
 * Checks that GetLightInfo turns a scene light into the LightInfo record the shaders read: a type
 * code, colour, view-space position and direction, and two cone values. Point, directional and
 * spot lights sit on a rotated, moved node. An area light takes its place and size from the box of
 * the model it is set on. Colours are clamped to the half-float range, and a sky or null gives
 * false with a zeroed record.
 */
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Viewers/D3D11/Effects/LightInfo.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;

namespace
{
    // Moves view space by +10 along z only, so a world point (x, y, z) should read (x, y, z + 10)
    // and directions stay as they are.
    const Math::Matrix View = Math::Matrix::CreateTranslation(0, 0, 10);

    // A fresh node that carries only a position, with default rotation and scale, for a light or
    // model to be attached to.
    Ptr<TransformObject, 1> NodeAt(float x, float y, float z)
    {
        Ptr<TransformObject, 1> node(new TransformObject());
        node->transform.position = Math::Vector(x, y, z);
        return node;
    }

    // Compares the three components within 1e-5, tagging any failure with the case name.
    void ExpectVector(const float (&actual)[3], float x, float y, float z, const char* what)
    {
        EXPECT_NEAR(x, actual[0], 1e-5f) << what;
        EXPECT_NEAR(y, actual[1], 1e-5f) << what;
        EXPECT_NEAR(z, actual[2], 1e-5f) << what;
    }
}

TEST(LightInfo, StandaloneLightsInViewSpace)
{
    struct Case
    {
        const char* what;
        Ptr<Light, 1> light;
        // The code expected in info.Type: 1 directional, 2 point, 3 spot.
        int32_t type;
        // Expected exactly: for the spot these are its two cosines as set, and zero for the
        // others.
        float theta, phi;
    };
    Ptr<SpotLight, 1> spot(new SpotLight());
    spot->CosFalloffStart = 0.9f;
    spot->CosTotalWidth = 0.8f;
    Case cases[] = {
        {"point", Ptr<Light, 1>(new PointLight()), 2, 0, 0},
        {"directional", Ptr<Light, 1>(new DirectLight()), 1, 0, 0},
        {"spot", spot, 3, 0.9f, 0.8f},
    };
    for (Case& c : cases)
    {
        c.light->Intensity = Color(1, 2, 3);
        Ptr<TransformObject, 1> node = NodeAt(1, 2, 3);
        // The node turns its +z towards +x.
        node->transform.rotation = Math::Quaternion::AxisAngle(Math::Vector(0, 1, 0), 1.5707964f);
        ASSERT_TRUE(node->AddComponent(c.light));

        LightInfo info;
        // Filling the record with 0x7f bytes makes any field GetLightInfo leaves unwritten fail
        // the checks below instead of passing as zero.
        std::memset(&info, 0x7f, sizeof(info));
        ASSERT_TRUE(GetLightInfo(c.light.Get(), View, info)) << c.what;
        EXPECT_EQ(c.type, info.Type) << c.what;
        ExpectVector(info.Color, 1, 2, 3, c.what);
        // The node's (1, 2, 3) plus the view's +10 on z; the rotation does not move the position.
        ExpectVector(info.Position, 1, 2, 13, c.what);
        // The node's +z turned towards +x stays (1, 0, 0), because the view has no rotation.
        ExpectVector(info.Direction, 1, 0, 0, c.what);
        EXPECT_EQ(c.theta, info.Theta) << c.what;
        EXPECT_EQ(c.phi, info.Phi) << c.what;
    }
}

TEST(LightInfo, AreaLightUsesItsModelsBox)
{
    Collections::Array<Vertex> vertices(3);
    vertices[0].position = Math::Vector(0, 0, 0);
    vertices[1].position = Math::Vector(2, 0, 0);
    vertices[2].position = Math::Vector(0, 4, 0);
    Collections::Array<Index> triangles(1);
    triangles[0] = Index{0, 1, 2};
    Ptr<Model, 1> model(new Model());
    model->mesh = Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    Ptr<TransformObject, 1> node = NodeAt(1, 1, 1);
    node->transform.scale = Math::Vector(2, 2, 2);
    ASSERT_TRUE(node->AddComponent(model));
    Ptr<AreaLight, 1> light(new AreaLight());
    light->Intensity = Color(4, 4, 4);
    // The light gets no node of its own, so its place comes only through the model it is set on.
    ASSERT_TRUE(model->SetAreaLight(light));

    LightInfo info;
    ASSERT_TRUE(GetLightInfo(light.Get(), View, info));
    // An area light reports the point type, 2.
    EXPECT_EQ(2, info.Type);
    ExpectVector(info.Color, 4, 4, 4, "area");
    // Box centre (1, 2, 0) scaled by 2, moved by the node and the view.
    ExpectVector(info.Position, 3, 5, 11, "area");
    // Scaled box 4 x 8 x 0: mean extent 4.
    EXPECT_NEAR(4.0f, info.Theta, 1e-5f);
    // An area light has no direction, and its Phi is 0.
    ExpectVector(info.Direction, 0, 0, 0, "area");
    EXPECT_EQ(0.0f, info.Phi);
}

// Whatever a light's intensity, the shaders get numbers a half-float target holds: NaN gives no light, and
// anything past the largest half float, on either side, stays at that bound.
TEST(LightInfo, ColoursStayWithinTheHalfFloatRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float intensity, shown;
    } cases[] = {{-1e38f, -65504}, {1e38f, 65504}, {-inf, -65504}, {inf, 65504}, {std::nanf(""), 0}, {-3, -3}};
    for (const auto& c : cases)
    {
        // New lights for every intensity, each put on a fresh node at the origin.
        Ptr<Light, 1> lights[] = {Ptr<Light, 1>(new PointLight()), Ptr<Light, 1>(new DirectLight()),
                                  Ptr<Light, 1>(new SpotLight())};
        for (Ptr<Light, 1>& light : lights)
        {
            light->Intensity = Color(c.intensity, 1, c.intensity);
            Ptr<TransformObject, 1> node = NodeAt(0, 0, 0);
            ASSERT_TRUE(node->AddComponent(light));
            LightInfo info;
            ASSERT_TRUE(GetLightInfo(light.Get(), View, info));
            // With -3 passing unchanged, only values past ±65504 are clamped, not negatives.
            EXPECT_EQ(c.shown, info.Color[0]) << c.intensity << " type " << info.Type;
            // The middle channel of 1 shows that clamping one channel leaves the others untouched.
            EXPECT_EQ(1.0f, info.Color[1]) << c.intensity << " type " << info.Type;
            EXPECT_EQ(c.shown, info.Color[2]) << c.intensity << " type " << info.Type;
        }
    }
}

TEST(LightInfo, SkiesAndNothingYieldFalseAndZeros)
{
    SkyboxSphere sky;
    sky.Intensity = Color(1, 1, 1);
    LightInfo info;
    std::memset(&info, 0x7f, sizeof(info));
    EXPECT_FALSE(GetLightInfo(&sky, View, info));
    const LightInfo zero{};
    // A false result zeroes the whole record byte for byte, not only its type.
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info)));
    // Null gives false too; the record is already zero here, so only the result is checked.
    EXPECT_FALSE(GetLightInfo(nullptr, View, info));
}
