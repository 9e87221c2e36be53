/*
 * Renders one image with a chosen offline renderer and times the render call alone. ReadOptions
 * collects the words, FindRenderer maps the renderer name to a type whose instance is created
 * through the type system, and settings given on the command line replace the renderer's own only
 * when present. The scene is then opened, the camera framed or placed, and Render run between two
 * clock readings. A cancelled or failed render raises a Failure before anything is saved;
 * otherwise the image is saved and samples per second printed.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "Arguments.h"
#include "Commands.h"
#include "Core/IO/Path.h"
#include "Core/Ptr.h"
#include "Renderers/AmbientOcclusion.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/Debugger.h"
#include "Renderers/Filters.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Renderers/Renderer.h"
#include "SceneFile.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/PixelFormat.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ImageTexture.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    namespace
    {
        struct RendererChoice
        {
            const char* name;
            // A function rather than a value, because ClassType is called to get the type.
            const Type* (*type)();
        };

        const RendererChoice RendererChoices[] = {
            {"path", &Renderers::PathTracing::ClassType},
            {"bidirectional", &Renderers::BidirectionalPathTracing::ClassType},
            {"photon", &Renderers::PhotonMaping::ClassType},
            {"ao", &Renderers::AmbientOcclusion::ClassType},
            {"debug", &Renderers::Debugger::ClassType},
        };

        struct RenderOptions
        {
            std::string scene, out, sky, renderer = "path", filter;
            int32_t width = 640, height = 480;
            // Optional so that an option not given leaves the renderer's own default in place.
            std::optional<int32_t> spp, depth, threads;
            std::optional<uint32_t> seed;
            std::optional<Vector> eye, target, up;
            std::optional<double> fov;
            bool adaptive = true;
        };

        RenderOptions ReadOptions(Arguments& args)
        {
            RenderOptions o;
            // Upper bound for values cast to int32_t below, so the cast cannot overflow.
            constexpr int64_t intMax = std::numeric_limits<int32_t>::max();
            while (!args.AtEnd())
            {
                const std::string word = args.Take();
                if (word == "--out")
                    o.out = args.Value(word);
                else if (word == "--renderer")
                    o.renderer = args.Value(word);
                else if (word == "--spp")
                    o.spp = int32_t(args.Integer(word, 1, intMax));
                else if (word == "--depth")
                    o.depth = int32_t(args.Integer(word, 0, intMax));
                else if (word == "--size")
                {
                    // Each side is bounded by the largest size an Image accepts, checked here
                    // before rendering starts.
                    o.width = int32_t(args.Integer(word, 1, Scenes::Image::MaxDimension));
                    o.height = int32_t(args.Integer(word, 1, Scenes::Image::MaxDimension));
                }
                else if (word == "--eye")
                    o.eye = args.Point(word);
                else if (word == "--target")
                    o.target = args.Point(word);
                else if (word == "--up")
                    o.up = args.Point(word);
                else if (word == "--fov")
                {
                    o.fov = args.Real(word);
                    // Written as a negated test so that a NaN angle is refused too.
                    if (!(*o.fov > 0 && *o.fov < 180))
                        throw BadOption("--fov needs an angle between 0 and 180 degrees");
                }
                else if (word == "--filter")
                    o.filter = args.Value(word);
                else if (word == "--sky")
                    o.sky = args.Value(word);
                else if (word == "--no-adaptive")
                    o.adaptive = false;
                else if (word == "--threads")
                    o.threads = int32_t(args.Integer(word, 0, 4096));
                else if (word == "--seed")
                    o.seed = uint32_t(args.Integer(word, 0, std::numeric_limits<uint32_t>::max()));
                else if (word.rfind("--", 0) == 0)
                    throw BadOption("unknown option " + word);
                else if (o.scene.empty())
                    o.scene = word;
                else
                    throw BadOption("unexpected word \"" + word + "\"");
            }
            if (o.scene.empty())
                throw BadOption("render needs a scene file");
            // Unlike preview, a render always needs an output file.
            if (o.out.empty())
                throw BadOption("render needs --out IMAGE");
            return o;
        }

        const Renderers::PixelFilter& FindFilter(const std::string& name)
        {
            // The filter names map to the library's filter objects; any other name raises a
            // BadOption.
            if (name == "box")
                return Renderers::Filters::BoxFilter;
            if (name == "triangle")
                return Renderers::Filters::TriangleFilter;
            if (name == "gaussian")
                return Renderers::Filters::GaussianFilter;
            throw BadOption("unknown filter \"" + name + "\"");
        }

        const Type* FindRenderer(const std::string& name)
        {
            for (const RendererChoice& choice : RendererChoices)
            {
                if (name == choice.name)
                    return choice.type();
            }
            throw BadOption("unknown renderer \"" + name + "\"");
        }
    }

    int RunRender(Arguments& args)
    {
        const RenderOptions o = ReadOptions(args);
        const Type* rendererType = FindRenderer(o.renderer);
        // The type may fail to make an instance, hence the null check below.
        Ptr<Renderers::Renderer, 1> renderer(rendererType->CreateInstance<Renderers::Renderer>());
        if (!renderer)
            throw Failure("the renderer \"" + o.renderer + "\" cannot be created");
        if (!o.filter.empty())
            renderer->Filter = FindFilter(o.filter);
        if (o.spp)
            renderer->PixelSample = *o.spp;
        if (o.depth)
            renderer->TraceDepth = *o.depth;
        if (o.threads)
            renderer->ThreadCount = *o.threads;
        if (o.seed)
        {
            // A seed given makes the renderer use it instead of choosing its own, so two runs can
            // be compared.
            renderer->FixedSeed = true;
            renderer->Seed = *o.seed;
        }
        renderer->AdaptiveSampling = o.adaptive;
        // A measurement competes with nothing; idle workers would time the machine's other load instead.
        renderer->IdlePriority = false;

        Scenes::Scene scene;
        OpenScene(scene, o.scene);
        if (!o.sky.empty())
            scene.sky = LoadSky(o.sky);

        // Like the viewer's camera, this one stays outside the scene.
        Ptr<Scenes::TransformObject, 1> eye(new Scenes::TransformObject());
        Ptr<Scenes::Camera, 1> camera = eye->AddComponent<Scenes::Camera>();
        if (o.fov)
            camera->FieldOfView = float(*o.fov * 3.14159265358979323846 / 180.0);
        Vector centre;
        // Framing is always computed because it supplies whichever of eye and target was not
        // given; the aspect is width over height, 640/480 ≈ 1.333.
        const Math::Transform framed = FrameObject(*scene.root, camera->FieldOfView, float(o.width) / float(o.height), &centre);
        const Vector from = o.eye.value_or(framed.position), to = o.target.value_or(centre);
        // Bounds beyond float range (or NaN) give no place to frame from; the options were not at fault.
        auto finite = [](const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
        // Checked after the defaults are applied, so a given eye and target avoid the error even
        // when the bounds are not finite.
        if (!finite(from) || !finite(to))
            throw Failure(std::string(
                "the scene's bounds are not finite, so it cannot be framed; place the camera with --eye and --target"));
        eye->transform = LookAt(from, to, o.up.value_or(Vector::Up));

        // Renderers that report float output get an RGBF image; the rest write 8-bit RGB, which
        // the save message below accounts for.
        Scenes::Image image(o.width, o.height, renderer->UsesFloatImage() ? Scenes::PixelFormats::RGBF : Scenes::PixelFormats::RGB,
                            false);
        std::fprintf(stderr, "%s\n",
                     ConsoleText(String::Format(u"开始渲染...分辨率：{0}X{1}，每像素采样：{2}，最大追踪深度：{3}"_s, o.width,
                                                o.height, renderer->PixelSample, renderer->TraceDepth))
                         .c_str());

        const auto start = std::chrono::steady_clock::now();
        const int32_t result = renderer->Render(&scene, &image, camera.Get());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Cancellation is told apart from other failures by its own result code.
        if (result == int32_t(Renderers::RenderResult::Cancelled))
            throw Failure(u"渲染被取消"_s);
        if (result != int32_t(Renderers::RenderResult::Finished))
        {
            const String reason = renderer->GetFailure();
            // An empty reason falls back to a general error message.
            throw Failure(reason.IsEmpty() ? u"渲染过程中出现错误"_s : reason);
        }

        if (!image.Save(String::FromUtf8(o.out)))
            throw Failure("the image could not be saved as " + o.out +
                          (renderer->UsesFloatImage() ? "" : " (this renderer gives 8-bit colour, which .exr and .hdr cannot hold)"));

        // A sample count of zero or less is reported as 1. For example, 640 x 480 at 16 spp in 2 s
        // is 4,915,200 samples, printed as 2.458 Msamples/s.
        const int32_t spp = renderer->PixelSample > 0 ? renderer->PixelSample : 1;
        const double samples = double(o.width) * double(o.height) * double(spp);
        std::printf("render: %d x %d, %d spp, %.3f s, %.3f Msamples/s\n", o.width, o.height, spp, seconds,
                    samples / (seconds > 0 ? seconds : 1e-9) / 1e6);
        return 0;
    }
}
