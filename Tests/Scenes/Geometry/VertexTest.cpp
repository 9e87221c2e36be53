/*
 * Checks that a default Vertex is all zero and that TransformVertex moves the position as a point.
 * It must turn the normal so it stays perpendicular to the transformed surface and keep the
 * tangent unit length, perpendicular to the normal and on the side of the transformed original
 * tangent. The texcoord passes through unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Scenes/Geometry/Vertex.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

TEST(Vertex, DefaultIsZero)
{
    Vertex v;
    EXPECT_EQ(Vector(), v.position);
    EXPECT_EQ(Vector(), v.normal);
    EXPECT_EQ(Vector(), v.tangent);
}

TEST(Vertex, TransformKeepsNormalsPerpendicularToTheSurface)
{
    const float r = std::sqrt(0.5f);
    struct Case
    {
        const char* name;
        Math::Transform t;
        Vector normal, tangent;
        Vector position, expectedNormal;
    };
    // A quarter turn takes +z to +x, so position (1,1,1) becomes (1,1,-1). Mirroring negates x, so
    // (r,r,0) becomes (-r,r,0). A zero z scale still leaves the normal (0,0,1).
    const Case cases[] = {
        {"translation", {{1, 2, 3}, {}, Vector::One}, {0, 0, 1}, {1, 0, 0}, {2, 3, 4}, {0, 0, 1}},
        {"uniform scale", {{}, {}, {3, 3, 3}}, {0, 0, 1}, {1, 0, 0}, {3, 3, 3}, {0, 0, 1}},
        {"quarter turn about y", {{}, Math::Quaternion(0, 1.5707964f, 0), Vector::One}, {0, 0, 1}, {0, 1, 0}, {1, 1, -1}, {1, 0, 0}},
        // The plane x + y = c keeps its points perpendicular to (1, 2) after stretching x by 2.
        {"stretched", {{}, {}, {2, 1, 1}}, {r, r, 0}, {-r, r, 0}, {2, 1, 1}, Vector(1, 2, 0).Normalize()},
        {"mirrored", {{}, {}, {-1, 1, 1}}, {r, r, 0}, {0, 0, 1}, {-1, 1, 1}, Vector(-1, 1, 0).Normalize()},
        {"flattened axis", {{}, {}, {1, 1, 0}}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vertex v(Vector(1, 1, 1), c.normal, c.tangent, Math::Vector2(0.5f, 0.25f));
        Vertex w = TransformVertex(c.t, v);
        Tests::ExpectNear(c.position, w.position);
        Tests::ExpectNear(c.expectedNormal, w.normal);
        EXPECT_NEAR(1.0f, w.tangent.Length(), 1e-5f);
        EXPECT_NEAR(0.0f, Math::dot(w.tangent, w.normal), 1e-5f);
        // The tangent is the surface direction it was, taken through the transform.
        EXPECT_GT(Math::dot(w.tangent, c.t.TransformVector(c.tangent)), 0);
        EXPECT_EQ(Math::Vector2(0.5f, 0.25f), w.texcoord);
    }
}
