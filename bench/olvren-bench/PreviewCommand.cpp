#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Core/Ptr.h"
#include "SceneFile.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/ImageLibrary.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Lights/PointLight.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/PresentTarget.h"
#include "Viewers/RenderEngine.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    namespace
    {
        // The frame holds display values already, which the image writer, made for linear bytes,
        // would encode a second time.
        bool SaveFrame(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height)
        {
            Scenes::InitializeImageLibrary();
            const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
            FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
            if (format == FIF_UNKNOWN || !bitmap)
            {
                if (bitmap)
                    FreeImage_Unload(bitmap);
                return false;
            }
            for (int y = 0; y < height; y++)
            {
                BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
                for (int x = 0; x < width; x++)
                {
                    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                    row[x * 3 + FI_RGBA_RED] = p[0];
                    row[x * 3 + FI_RGBA_GREEN] = p[1];
                    row[x * 3 + FI_RGBA_BLUE] = p[2];
                }
            }
            const bool saved = FreeImage_Save(format, bitmap, path.c_str(), 0) != 0;
            FreeImage_Unload(bitmap);
            return saved;
        }

        struct PreviewOptions
        {
            std::string file, out;
            int32_t width = 640, height = 480;
            int32_t frames = 100;
            // "all", "none", or the names of the effects to keep on, separated by commas.
            std::string effects = "all";
            // Empty: the program's built-in sky.
            std::string sky;
            // Turn the model each frame (shadows drawn again) rather than the camera (shadows reused).
            bool move = false;
            // Draw every shadow map and every frame in full, as without reuse.
            bool noReuse = false;
            // Show a float result image of this size instead of the scene, with fill rows written before
            // each frame as a render would write them (0: a finished result, nothing changes).
            int32_t resultWidth = 0, resultHeight = 0, fill = 0;
        };

        PreviewOptions ReadOptions(Arguments& args)
        {
            PreviewOptions o;
            while (!args.AtEnd())
            {
                const std::string word = args.Take();
                if (word == "--size")
                {
                    o.width = int32_t(args.Integer(word, 1, 16384));
                    o.height = int32_t(args.Integer(word, 1, 16384));
                }
                else if (word == "--out")
                    o.out = args.Value(word);
                else if (word == "--frames")
                    o.frames = int32_t(args.Integer(word, 1, 1000000));
                else if (word == "--effects")
                {
                    o.effects = args.Value(word);
                    if (o.effects.empty())
                        throw BadOption("--effects takes all, none or effect names");
                }
                else if (word == "--sky")
                    o.sky = args.Value(word);
                else if (word == "--move")
                    o.move = true;
                else if (word == "--no-reuse")
                    o.noReuse = true;
                else if (word == "--result")
                {
                    o.resultWidth = int32_t(args.Integer(word, 1, 16384));
                    o.resultHeight = int32_t(args.Integer(word, 1, 16384));
                }
                else if (word == "--fill")
                    o.fill = int32_t(args.Integer(word, 0, 16384));
                else if (word.rfind("--", 0) == 0)
                    throw BadOption("unknown option " + word);
                else if (o.file.empty())
                    o.file = word;
                else
                    throw BadOption("unexpected word \"" + word + "\"");
            }
            if (o.file.empty())
                throw BadOption("preview needs a file");
            return o;
        }

        bool HasLight(const Scenes::TransformObject& node)
        {
            for (int32_t i = 0; i < node.ComponentCount(); i++)
            {
                if (dynamic_cast<const Scenes::Light*>(node.GetComponent(i).Get()))
                    return true;
            }
            for (int32_t i = 0; i < node.ChildCount(); i++)
            {
                if (HasLight(*node.GetChild(i)))
                    return true;
            }
            return false;
        }

        // Takes every frame as the preview widget would, so the read-back is part of the measure.
        struct CountingTarget : Viewers::PresentTarget
        {
            int64_t frames = 0;
            std::vector<uint8_t> last;
            int width = 0, height = 0;
            bool keep = false;
            void Present(const uint8_t* rgba, int w, int h, size_t rowBytes) override
            {
                frames++;
                if (!keep)
                    return;
                width = w;
                height = h;
                last.resize(size_t(w) * size_t(h) * 4);
                for (int y = 0; y < h; y++)
                    std::memcpy(last.data() + size_t(y) * size_t(w) * 4, rgba + size_t(y) * rowBytes, size_t(w) * 4);
            }
        };
    }

    int RunPreview(Arguments& args)
    {
        const PreviewOptions o = ReadOptions(args);

        std::unique_ptr<Viewers::RenderEngine> engine(Viewers::CreateRenderEngine(Viewers::RenderEngineType::Direct3D11));
        if (!engine)
            throw Failure(std::string("no render engine"));
        String error;
        if (!engine->Initialize(Viewers::EngineMode::Software, error))
            throw Failure(u"初始化CPU设备失败！\r\n"_s + error);
        std::unique_ptr<Viewers::SceneManager> manager(engine->CreateSceneManager());
        auto* d3d = dynamic_cast<Viewers::D3D11SceneManager*>(manager.get());
        if (!d3d || !d3d->GetDevice())
            throw Failure(std::string("no scene manager"));

        Ptr<Scenes::Scene, 1> scene(new Scenes::Scene());
        OpenScene(*scene, o.file);
        scene->sky = LoadSky(o.sky.empty() ? std::string(OLVREN_BENCH_BUILTIN_SKY) : o.sky);
        // What --move turns: the loaded trees, not the light added below.
        std::vector<Scenes::TransformObject*> models;
        for (int32_t i = 0; i < scene->root->ChildCount(); i++)
            models.push_back(scene->root->GetChild(i).Get());

        // The camera stays outside the scene, as the viewer's own does.
        Ptr<Scenes::TransformObject, 1> eye(new Scenes::TransformObject());
        Ptr<Scenes::Camera, 1> camera = eye->AddComponent<Scenes::Camera>();
        Vector centre;
        const Math::Transform framed = FrameObject(*scene->root, camera->FieldOfView, float(o.width) / float(o.height), &centre);
        eye->transform = LookAt(framed.position, centre, Vector::Up);

        if (!HasLight(*scene->root))
        {
            // Over the viewer's shoulder, bright enough to light the object at its distance.
            Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Light"_s));
            const float distance = (framed.position - centre).Length();
            node->transform.position = framed.position + Vector::Up * (0.5f * distance);
            Ptr<Scenes::PointLight, 1> light = node->AddComponent<Scenes::PointLight>();
            const float power = distance > 0 ? distance * distance : 1.0f;
            light->Intensity = Scenes::Color(power, power, power);
            scene->root->AddChild(node);
        }

        manager->SetScene(scene);
        Viewers::Viewer* viewer = manager->AddViewer();
        CountingTarget target;
        target.keep = !o.out.empty();
        viewer->SetWindow(&target);
        viewer->SetCamera(camera.Get());
        viewer->Resize(o.width, o.height);
        if (o.noReuse)
        {
            d3d->GetShadowPass()->SetReuse(false);
            if (auto* d3dViewer = dynamic_cast<Viewers::D3D11SceneViewer*>(viewer))
                d3dViewer->SetSkippingUnchanged(false);
        }
        if (o.effects != "all")
        {
            const Collections::Array<String> names = viewer->GetEffectNames();
            // Each name between commas, so one name never matches inside another.
            std::string unknown(1, ',');
            unknown.append(o.effects).push_back(',');
            for (int32_t i = 0; i < names.Count(); i++)
            {
                std::string name(1, ',');
                name.append(names[i].ToUtf8()).push_back(',');
                const size_t at = unknown.find(name);
                viewer->SetEffectEnabled(i, at != std::string::npos);
                if (at != std::string::npos)
                    unknown.erase(at, name.size() - 1);
            }
            if (o.effects != "none" && unknown != ",")
                throw BadOption("--effects takes all, none or effect names, not \"" + o.effects + "\"");
        }

        // Every frame turns something by a small angle, so none can be skipped as unchanged: the camera
        // about the scene's centre (the shadow maps stay valid), or with --move the models about their
        // vertical axes (the shadow maps are drawn again).
        const Math::Quaternion step = Math::Quaternion::AxisAngle(Vector::Up, float(M_PI / 1800));
        auto turn = [&] {
            if (o.move)
            {
                for (Scenes::TransformObject* model : models)
                    model->transform.rotation = step * model->transform.rotation;
            }
            else
            {
                const Math::Matrix spin = step.ToMatrix();
                const Vector position = centre + spin.TransformVector(eye->transform.position - centre);
                eye->transform = LookAt(position, centre, Vector::Up);
            }
        };

        // A result on show: the camera stays, and only the rows written change the frame.
        Ptr<Scenes::Image, 1> result;
        int32_t filled = 0;
        if (o.resultWidth > 0)
        {
            result = Ptr<Scenes::Image, 1>(new Scenes::Image(o.resultWidth, o.resultHeight, Scenes::PixelFormats::RGBF, false));
            for (int32_t y = 0; y < o.resultHeight; y++)
                for (int32_t x = 0; x < o.resultWidth; x++)
                    result->SetPixel(x, y, Scenes::Pixel(float(x) / float(o.resultWidth), float(y) / float(o.resultHeight), 0.5f, 1));
            if (o.fill > 0)
                result->BeginWriting();
            viewer->SetResultImage(result.Get());
        }
        auto write = [&] {
            for (int32_t i = 0; i < o.fill; i++, filled++)
                result->PublishRow(filled % o.resultHeight, o.resultWidth);
        };

        // The first frame uploads the meshes and textures; it is not counted.
        manager->Update(0);
        Viewers::GPU::DeviceContext* context = d3d->GetContext();
        const Viewers::GPU::DrawStatistics before = context->Statistics();
        const Viewers::ShadowStatistics shadowsBefore = d3d->GetShadowPass()->Statistics();
        const auto start = std::chrono::steady_clock::now();
        // The processor time of every thread (the software device's too): on a shared machine the
        // wall-clock figure also holds the time the process waited for a core.
        const std::clock_t cpuStart = std::clock();
        for (int32_t i = 0; i < o.frames; i++)
        {
            if (result)
                write();
            else
                turn();
            manager->Update(0);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        const Viewers::GPU::DrawStatistics drawn = context->Statistics() - before;
        const Viewers::ShadowStatistics shadows = d3d->GetShadowPass()->Statistics() - shadowsBefore;
        // A finished result is shown once and then found unchanged.
        if (target.frames != (result && o.fill == 0 && !o.noReuse ? 1 : int64_t(o.frames) + 1))
            throw Failure("the viewer presented " + std::to_string(target.frames) + " frames");

        if (target.keep)
        {
            if (!SaveFrame(o.out, target.last, target.width, target.height))
                throw Failure("the frame could not be saved as " + o.out);
        }
        const std::string device = d3d->GetDevice()->Info().renderer;
        manager.reset();
        const double n = double(o.frames);
        std::printf("per frame: %.2f ms processor time, %.1f draws, %.0f triangles; shadow faces %.1f drawn, %.1f kept, "
                    "%.1f draws, %.0f triangles\n",
                    cpu / n, double(drawn.draws) / n, double(drawn.triangles) / n, double(shadows.drawnFaces) / n,
                    double(shadows.reusedFaces) / n, double(shadows.draws) / n, double(shadows.triangles) / n);
        std::printf("preview: %d x %d, %d frames, %.3f ms/frame, device %s\n", o.width, o.height, o.frames,
                    ms / double(o.frames), device.c_str());
        return 0;
    }
}
