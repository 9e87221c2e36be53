#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include "Core/Collections/List.h"
#include "Core/ProcessMemory.h"
#include "Renderers/Debugger.h"
#include "Renderers/SceneTooLarge.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Geometry/Triangle.h"
#include "Scenes/Lights/AreaLight.h"
#include "Support/Geometry.h"
#include "Support/RenderScenes.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using namespace Olvren::Testing;

namespace
{
    Transform At(const Vector& p) { return Transform(p, Quaternion(), Vector::One); }

    // One mesh placed count times in a row in front of the camera, the first placement glowing.
    struct Placements
    {
        Stage stage;
        std::vector<Ptr<TransformObject, 1>> nodes;
        std::vector<Ptr<Model, 1>> models;

        Placements(Ptr<Mesh, 1> mesh, int count)
        {
            for (int i = 0; i < count; i++)
            {
                Ptr<Model, 1> model = MakeModel(mesh);
                nodes.push_back(stage.AddNode(Ptr<Component, 1>(model), At(Vector(3.0f * float(i), 0, 10))));
                models.push_back(model);
            }
            RenderScenes::AddAreaLight(*models[0], Color(1, 1, 1));
        }

        // What the snapshot of the enabled placements needs, as the render works it out.
        uint64_t Needed() const
        {
            Collections::List<Transformed<Model>> records;
            for (size_t i = 0; i < nodes.size(); i++)
            {
                if (nodes[i]->enabled)
                    AddRecord(records, models[i].Get(), nodes[i]->transform);
            }
            return Context::MemoryNeeded(records);
        }
    };
}

// A scene whose snapshot would not fit is refused before anything is built, with the reason in words; the
// scene stays as it was, and it renders under a larger limit, as a smaller scene does under the same one.
TEST(SceneMemoryTest, AScenePastTheLimitIsRefusedAndStaysRenderable)
{
    Placements scene(Sphere(16, 32), 24);
    const uint64_t needed = scene.Needed();
    Renderers::Debugger renderer;
    renderer.PixelSample = 1;
    Ptr<Image, 1> image = FloatImage(8, 6);

    struct Case
    {
        const char* what;
        int enabled;
        uint64_t limit;
        Renderers::RenderResult result;
    } cases[] = {
        {"one byte short", 24, needed - 1, Renderers::RenderResult::Failed},
        {"a tenth of it", 24, needed / 10, Renderers::RenderResult::Failed},
        {"just enough", 24, needed, Renderers::RenderResult::Finished},
        {"a smaller scene under a limit the whole refused", 2, needed / 10, Renderers::RenderResult::Finished},
        {"the whole again, refused", 24, needed / 10, Renderers::RenderResult::Failed},
        {"the share of the machine", 24, 0, Renderers::RenderResult::Finished},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < 24; i++)
            scene.nodes[size_t(i)]->enabled = i < c.enabled;
        renderer.MemoryLimit = c.limit;
        image = FloatImage(8, 6);
        EXPECT_EQ(renderer.Render(scene.stage.scene.Get(), image.Get(), scene.stage.camera.Get()), int32_t(c.result)) << c.what;
        EXPECT_FALSE(renderer.GetContext().aggregate) << c.what;
        EXPECT_EQ(scene.models[0]->GetAreaLight()->GetRecord(), nullptr) << c.what;
        EXPECT_EQ(scene.stage.scene->root->ChildCount(), 25) << c.what;
        if (c.result == Renderers::RenderResult::Failed)
        {
            const std::string expected = "场景太大，渲染需要约 " + Renderers::MemorySizeText(needed).ToUtf8() +
                                         " 内存，超过了上限 " + Renderers::MemorySizeText(c.limit).ToUtf8();
            EXPECT_EQ(renderer.GetFailure().ToUtf8(), expected) << c.what;
            // Refused before a row ran: the image is as it was given.
            EXPECT_EQ(image->GetPixel(0, 0).r, -1.0f) << c.what;
        }
        else
        {
            EXPECT_TRUE(renderer.GetFailure().IsEmpty()) << c.what;
            EXPECT_NE(image->GetPixel(0, 0).r, -1.0f) << c.what;
        }
    }
}

// Every placement has world triangles of its own, so a mesh placed many times needs that many times the
// memory; and the estimate covers at least the finished tree and the peak of its build.
TEST(SceneMemoryTest, TheEstimateFollowsThePlacementsAndCoversTheBuild)
{
    const Ptr<Mesh, 1> mesh = Sphere(100, 250);
    Placements one(mesh, 1), many(mesh, 4);
    // Each further placement adds at least a reference and world corners for every triangle.
    EXPECT_GE(many.Needed() - one.Needed(), 3 * uint64_t(mesh->TriangleCount()) * (sizeof(Triangle) + 3 * sizeof(Vector)));

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the resident peak is measured in the plain build";
#else
    // Large blocks are mapped and returned on release, so the resident peak tracks them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    Context warm;
    warm.Build(one.stage.scene.Get());
    warm.Release();

    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = StatusBytes("VmRSS: %llu kB");
    if (StatusBytes("VmHWM: %llu kB") > before + (1 << 20))
        GTEST_SKIP() << "the kernel does not reset the resident peak";
    Context context;
    context.Build(many.stage.scene.Get());
    const uint64_t peak = StatusBytes("VmHWM: %llu kB");
    context.Release();
    ASSERT_GT(peak, before);
    const uint64_t held = peak - before;
    EXPECT_GE(many.Needed(), held);
    EXPECT_LE(many.Needed(), held + held / 2) << "estimate " << many.Needed() << ", peak " << held;
#endif
}
