#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "Core/Ptr.h"
#include "SceneFile.h"
#include "Scenes/Camera.h"
#include "Scenes/Image.h"
#include "Scenes/Light.h"
#include "Scenes/PointLight.h"
#include "Scenes/Scene.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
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
        struct PreviewOptions
        {
            std::string file, out;
            int32_t width = 640, height = 480;
            int32_t frames = 100;
            bool effects = true;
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
                    const std::string value = args.Value(word);
                    if (value != "all" && value != "none")
                        throw BadOption("--effects takes all or none");
                    o.effects = value == "all";
                }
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
        if (!o.effects)
        {
            const int32_t count = viewer->GetEffectNames().Count();
            for (int32_t i = 0; i < count; i++)
                viewer->SetEffectEnabled(i, false);
        }

        // The first frame uploads the meshes and textures; it is not counted.
        manager->Update(0);
        const auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < o.frames; i++)
            manager->Update(0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (target.frames != int64_t(o.frames) + 1)
            throw Failure("the viewer presented " + std::to_string(target.frames) + " frames");

        if (target.keep)
        {
            Scenes::Image image(target.width, target.height, Scenes::PixelFormats::RGBA, false);
            std::memcpy(image.GetData(), target.last.data(), target.last.size());
            if (!image.Save(String::FromUtf8(o.out)))
                throw Failure("the frame could not be saved as " + o.out);
        }
        const std::string device = d3d->GetDevice()->Info().renderer;
        manager.reset();
        std::printf("preview: %d x %d, %d frames, %.3f ms/frame, device %s\n", o.width, o.height, o.frames,
                    ms / double(o.frames), device.c_str());
        return 0;
    }
}
