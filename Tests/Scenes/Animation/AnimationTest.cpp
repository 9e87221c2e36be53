/*
 * Checks how keyframe tracks are evaluated, how an AnimationClip turns elapsed time into a clip
 * time in [0, 1] and applies it to its targets, how targets get their rest pose back, and how the
 * Animation scene component chooses and plays a named clip. TimeProbe echoes the clip time it
 * receives into position.x, so a test reads the time a clip passed by looking at a node's
 * position. Each clip test builds TransformObjects, binds animators to them with SetTargets, calls
 * Update, then inspects the node transforms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Core/Collections/Dictionary.h"
#include "Core/Math/Quaternion.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Animation/AnimationClip.h"
#include "Scenes/Animation/KeyframeAnimator.h"
#include "Scenes/Graph/Scene.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;

namespace
{
    // Used as an input time. The cases expect it to act like the start: the first key, or a clip
    // time of 0.
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    using Keyframes = KeyframeAnimator<Transform>;

    // Writes the clip time it was asked for into the position's x.
    class TimeProbe : public Animator<Transform>
    {
    public:
        // The returned x equals the t the caller passed, so after a clip update
        // node->transform.position.x holds the normalised time, for example 0.5 for time 2 of a
        // 4-long clip.
        Transform Evaluate(float t) const override
        {
            Transform result;
            result.position = Vector(t, 0, 0);
            return result;
        }
    };

    using TargetTable = Collections::Dictionary<Ptr<TransformObject, 1>, Ptr<Animator<Transform>, 1>>;

    // Keys are added in the order given. The rotation and scale tracks stay empty, so only
    // position is keyed.
    Ptr<Keyframes, 1> Positions(std::initializer_list<Keyframes::PositionKey> keys)
    {
        Ptr<Keyframes, 1> a(new Keyframes());
        for (const auto& k : keys)
            a->positionKeys.Add(k);
        return a;
    }

    // Position and scale go through the shared test helper, and the four quaternion components are
    // checked one by one with std::isfinite.
    bool IsFinite(const Transform& t)
    {
        return Tests::IsFinite(t.position) && Tests::IsFinite(t.scale) && std::isfinite(t.rotation.x) && std::isfinite(t.rotation.y) &&
               std::isfinite(t.rotation.z) && std::isfinite(t.rotation.w);
    }
}

// Linear blending between the two bracketing keys, holding the end values outside the keyed range,
// NaN treated like the first key, and a repeated key time giving that key's value. Example
// "between inner keys": 0.75 lies halfway between the key at 0.5 (x = 10) and the key at 1 (x =
// 0), so x = 5.
TEST(KeyframeAnimator, PositionTracks)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframes::PositionKey> keys;
        float t;
        Vector expected;
    };
    const Case cases[] = {
        {"halfway", {{0, {0, 0, 0}}, {1, {2, 0, 0}}}, 0.5f, {1, 0, 0}},
        {"single key early", {{0.4f, {3, 4, 5}}}, 0.1f, {3, 4, 5}},
        {"single key late", {{0.4f, {3, 4, 5}}}, 0.9f, {3, 4, 5}},
        {"single key at 0", {{0.4f, {3, 4, 5}}}, 0, {3, 4, 5}},
        {"inner key exactly", {{0, {0, 0, 0}}, {0.5f, {10, 0, 0}}, {1, {0, 0, 0}}}, 0.5f, {10, 0, 0}},
        {"between inner keys", {{0, {0, 0, 0}}, {0.5f, {10, 0, 0}}, {1, {0, 0, 0}}}, 0.75f, {5, 0, 0}},
        {"before the first key", {{0.2f, {1, 0, 0}}, {0.6f, {3, 0, 0}}}, 0.1f, {1, 0, 0}},
        {"after the last key", {{0.2f, {1, 0, 0}}, {0.6f, {3, 0, 0}}}, 0.9f, {3, 0, 0}},
        {"clamped below", {{0.2f, {1, 0, 0}}, {0.6f, {3, 0, 0}}}, -5, {1, 0, 0}},
        {"clamped above", {{0.2f, {1, 0, 0}}, {0.6f, {3, 0, 0}}}, 5, {3, 0, 0}},
        {"not a number", {{0.2f, {1, 0, 0}}, {0.6f, {3, 0, 0}}}, NaN, {1, 0, 0}},
        {"repeated key time", {{0, {0, 0, 0}}, {0.5f, {4, 0, 0}}, {0.5f, {4, 0, 0}}, {1, {0, 0, 0}}}, 0.5f, {4, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh animator for each case, so keys from earlier cases never pile up on the track.
        Keyframes a;
        for (const auto& k : c.keys)
            a.positionKeys.Add(k);
        Transform r = a.Evaluate(c.t);
        Tests::ExpectNear(c.expected, r.position);
        // Tracks without keys keep the default transform's parts.
        EXPECT_EQ(Quaternion(), r.rotation);
        EXPECT_EQ(Vector::One, r.scale);
    }
}

// The rotation is a quarter turn about y (1.5707964 rad), so halfway should give an eighth turn.
// The expectation places Forward at (sin π/4, 0, cos π/4). The scale blends componentwise: (1,1,1)
// to (3,1,5) at 0.5 gives (2,1,3).
TEST(KeyframeAnimator, RotationsSlerpAndScalesBlend)
{
    Keyframes a;
    a.rotationKeys.Add({0, Quaternion()});
    a.rotationKeys.Add({1, Quaternion::AxisAngle(Vector(0, 1, 0), 1.5707964f)});
    a.scaleKeys.Add({0, {1, 1, 1}});
    a.scaleKeys.Add({1, {3, 1, 5}});
    Transform half = a.Evaluate(0.5f);
    Tests::ExpectNear(Vector(std::sin(0.7853982f), 0, std::cos(0.7853982f)), half.rotation.Transform(Vector::Forward));
    Tests::ExpectNear(Vector(2, 1, 3), half.scale);

    // A key stored as -q is the same rotation: the blend stays at that rotation.
    Keyframes same;
    // If the blend between q and -q went the long way round, it would pass through other
    // orientations at 0.5. The check requires q's own rotation there.
    const Quaternion q = Quaternion::AxisAngle(Vector(1, 0, 0), 0.5f);
    same.rotationKeys.Add({0, q});
    same.rotationKeys.Add({1, Quaternion(-q.x, -q.y, -q.z, -q.w)});
    Tests::ExpectNear(q.Transform(Vector::Up), same.Evaluate(0.5f).rotation.Transform(Vector::Up));
}

TEST(AnimationClip, NormalisesTimeByDurationAndClamps)
{
    struct Case
    {
        float duration, time, t;
    };
    // Time divided by duration, clamped to [0, 1]: duration 4 at time 2 gives 0.5, time 6 gives 1,
    // and NaN gives 0. When duration is 0 or negative, any time of 0 or more gives 1 and a
    // negative time gives 0.
    const Case cases[] = {
        {4, 0, 0}, {4, 2, 0.5f}, {4, 4, 1}, {4, 6, 1}, {4, -1, 0}, {4, NaN, 0},
        // A clip without length is at its end from time 0 on and never yields NaN.
        {0, 0, 1}, {0, 3, 1}, {0, -1, 0}, {-2, 1, 1},
    };
    for (const Case& c : cases)
    {
        Ptr<TransformObject, 1> node(new TransformObject()), keyed(new TransformObject());
        // The keyed animator has all three tracks, with a single scale key at 0.5, so the
        // finiteness check covers every track at the extreme and degenerate times.
        Ptr<Keyframes, 1> keys = Positions({{0, {0, 0, 0}}, {1, {1, 0, 0}}});
        keys->rotationKeys.Add({0, Quaternion()});
        keys->rotationKeys.Add({1, Quaternion(0, 1, 0)});
        keys->scaleKeys.Add({0.5f, {2, 2, 2}});
        AnimationClip clip;
        // Two targets side by side: the probe reports the clip time, and the keyframes must stay
        // finite even for zero or negative durations.
        clip.SetTargets(TargetTable{{node, Ptr<Animator<Transform>, 1>(new TimeProbe())}, {keyed, keys}});
        clip.duration = c.duration;
        clip.Update(c.time);
        EXPECT_FLOAT_EQ(c.t, node->transform.position.x) << "duration " << c.duration << " time " << c.time;
        EXPECT_TRUE(IsFinite(keyed->transform));
    }
}

// SetTargets stores each target's current transform as its rest pose and drops entries with a null
// node. Replacing the targets, or destroying the clip at the end of the block, writes the rest
// pose back.
TEST(AnimationClip, TargetsKeepTheirRestPose)
{
    Ptr<TransformObject, 1> a(new TransformObject(u"a"_s)), b(new TransformObject(u"b"_s));
    a->transform.position = Vector(1, 2, 3);
    b->transform.scale = Vector(2, 2, 2);
    const Transform restA = a->transform, restB = b->transform;
    {
        AnimationClip clip;
        clip.duration = 1;
        clip.SetTargets(Collections::Dictionary<Ptr<TransformObject, 1>, Ptr<Keyframes, 1>>{
            {a, Positions({{0, {5, 0, 0}}})}, {Ptr<TransformObject, 1>(), Positions({{0, {6, 0, 0}}})}});
        // The entry keyed by a null node was dropped, so only a is left.
        ASSERT_EQ(1, clip.GetTargets().Count());
        EXPECT_EQ(restA, clip.GetTargets()[0].rest);
        clip.Update(0.5f);
        // A track with a single key at time 0 holds that key's value at any clip time.
        EXPECT_EQ(Vector(5, 0, 0), a->transform.position);

        // New targets give the former ones their rest pose back first.
        clip.SetTargets(TargetTable{{b, Positions({{0, {7, 0, 0}}})}});
        EXPECT_EQ(restA, a->transform);
        clip.Update(0.5f);
        EXPECT_EQ(Vector(7, 0, 0), b->transform.position);
    }
    // The clip went out of scope at the closing brace, and b is back to the transform it had
    // before it was animated.
    EXPECT_EQ(restB, b->transform);
}

// kept is inserted twice; the later value (x = 3) must be the one applied. The test then clears
// the table and drops its own reference to gone before updating, and the update must still succeed
// for kept.
TEST(AnimationClip, SkipsNodesThatAreGoneAndLaterTargetsWin)
{
    Ptr<TransformObject, 1> kept(new TransformObject()), gone(new TransformObject());
    Collections::Dictionary<Ptr<TransformObject, 1>, Ptr<Keyframes, 1>> table;
    table.Insert(gone, Positions({{0, {1, 0, 0}}}));
    table.Insert(kept, Positions({{0, {2, 0, 0}}}));
    table.Insert(kept, Positions({{0, {3, 0, 0}}}));
    AnimationClip clip;
    clip.duration = 1;
    clip.SetTargets(table);
    table = Collections::Dictionary<Ptr<TransformObject, 1>, Ptr<Keyframes, 1>>();
    gone = nullptr;
    clip.Update(1);
    EXPECT_EQ(Vector(3, 0, 0), kept->transform.position);
}

// The component lives on the scene root and keeps named clips in a dictionary. Play returns false
// for an unknown name and changes nothing, including the enabled flag. For a known name it sets
// the current clip and enables the component. Clip time is the scene time minus start.
TEST(Animation, PlaysTheCurrentClipFromItsStart)
{
    Scene scene;
    Ptr<TransformObject, 1> node(new TransformObject());
    scene.root->AddChild(node);
    Ptr<Animation, 1> animation = scene.root->AddComponent<Animation>();
    ASSERT_TRUE(animation);
    EXPECT_TRUE(animation->GetCurrent().IsEmpty());
    EXPECT_FALSE(animation->GetCurrentClip());

    Ptr<AnimationClip, 1> walk(new AnimationClip()), run(new AnimationClip());
    walk->duration = 4;
    walk->SetTargets(TargetTable{{node, Ptr<Animator<Transform>, 1>(new TimeProbe())}});
    run->duration = 1;
    animation->clips.Insert(u"walk"_s, walk);
    animation->clips.Insert(u"run"_s, run);

    // Nothing plays before a clip is picked.
    scene.Update(2);
    // walk at time 2 would put x at 0.5, so a zero position shows that no clip ran.
    EXPECT_EQ(Vector(), node->transform.position);

    animation->enabled = false;
    EXPECT_FALSE(animation->Play(u"swim"_s));
    EXPECT_FALSE(animation->enabled);
    EXPECT_TRUE(animation->Play(u"walk"_s));
    EXPECT_TRUE(animation->enabled);
    EXPECT_EQ(u"walk"_s, animation->GetCurrent());
    EXPECT_EQ(walk.Get(), animation->GetCurrentClip().Get());
    EXPECT_FALSE(animation->Play(u"swim"_s));
    EXPECT_EQ(walk.Get(), animation->GetCurrentClip().Get());

    animation->start = 10;
    scene.Update(5);
    // Scene time 5 is before start = 10, which clamps to clip time 0 and a zero position.
    EXPECT_EQ(Vector(), node->transform.position);
    scene.Update(12);
    // 12 - 10 = 2 seconds into a clip of duration 4, so the probe reports 0.5.
    EXPECT_FLOAT_EQ(0.5f, node->transform.position.x);

    animation->enabled = false;
    scene.Update(13);
    // Time 13 would give 0.75 if the clip were still running. Disabling the component leaves the
    // last pose in place.
    EXPECT_FLOAT_EQ(0.5f, node->transform.position.x);
}
