/*
 * Opens a scene file as a transform tree through the file handler chosen by its lower-cased
 * extension, and builds the camera and sky pieces a benchmark run needs around that tree. LoadFile
 * is the core: it installs a message callback that shares a mutex, a counter and two tables with
 * the loading code, runs Load, then prints a summary of repeated messages before it returns or
 * raises. OpenScene hangs that tree under a scene's root. FrameObject and LookAt each return a
 * camera's world transform as the inverse of a look-at matrix, and LoadSky wraps an image file as
 * a clamped texture on a sky sphere.
 */
#include "SceneFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "Core/IO/Path.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Matrix.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "Renderers/Framing.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/ImageTexture.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    Ptr<Scenes::TransformObject, 1> LoadFile(const std::string& path, LoadReport* report)
    {
        const String file = String::FromUtf8(path);
        if (!IO::File::Exists(file))
            throw Failure(String::Format(u"文件不存在！\r\n{0}"_s, file));
        Ptr<FileHandlers::FileHandler, 1> handler =
            FileHandlers::FileHandler::CreateFileHandler(IO::Path::GetExtension(file).ToLower());
        if (!handler)
            throw Failure(u"不支持该类型的文件！"_s);

        // The import library may report from its own threads. It repeats a warning for every mesh it applies
        // to, so each text is printed once and its repeats are counted after the load.
        std::mutex lock;
        int32_t warnings = 0;
        std::vector<std::pair<std::string, int32_t>> seen;
        std::unordered_map<std::string, size_t> kinds;
        handler->MessageCallback = [&lock, &warnings, &seen, &kinds](MessageLevel level, const String& text) {
            // Info messages are neither printed nor counted.
            if (level == MessageLevel::Info)
                return;
            std::lock_guard<std::mutex> guard(lock);
            // Counts every warning or error, repeats included, so the reported total can exceed
            // the number of distinct lines printed.
            warnings++;
            std::string line = ConsoleText(text);
            // kinds maps each text to its slot in seen, and seen keeps first-seen order. For
            // messages A, B, A the result is kinds {A:0, B:1} and seen [(A,2),(B,1)]: A and B
            // print at once, and only "(2 times) A" prints after the load.
            const auto [kind, added] = kinds.try_emplace(line, seen.size());
            if (!added)
            {
                seen[kind->second].second++;
                return;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
            seen.emplace_back(std::move(line), 1);
        };

        Ptr<Scenes::TransformObject, 1> tree;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        // The exception is caught and its text kept so that the repeat summary still prints first.
        // A Load that throws then ends in the same Failure as one that returns an empty tree.
        try
        {
            tree = handler->Load(file);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        // Drops the handler, which holds the callback that refers to the locals above, before the
        // counts are read. The elapsed time taken on the next line includes this release.
        handler = nullptr;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

        for (const auto& [line, count] : seen)
        {
            if (count > 1)
                std::fprintf(stderr, "(%d times) %s\n", int(count), line.c_str());
        }

        if (!error.empty())
            std::fprintf(stderr, "%s\n", ConsoleText(String::FromUtf8(error)).c_str());
        if (!tree)
            throw Failure(u"打开文件失败"_s);
        // report may be null, as OpenScene passes it, and is filled only after a successful load.
        if (report)
        {
            report->milliseconds = ms;
            report->warnings = warnings;
        }
        return tree;
    }

    void OpenScene(Scenes::Scene& scene, const std::string& path)
    {
        scene.root->AddChild(LoadFile(path, nullptr));
        // Update(0) runs after the new subtree is attached, so the new nodes are posed too.
        scene.Update(0);
    }

    Math::Transform FrameObject(const Scenes::TransformObject& object, float fieldOfView, float aspect, Vector* centre)
    {
        // Inverting the view matrix of a camera at Forward looking towards -Forward gives that
        // camera's world transform, which is the orientation every framed camera keeps.
        const Math::Transform reset(Math::Matrix::CreateLookAt(Vector::Forward, -Vector::Forward, Vector::Up).Invert());

        const Scenes::BoundingBox box = Scenes::DrawnBounds(object);
        const Vector middle = (box.min + box.max) * 0.5f;
        // The reset camera's view and up axes in world space, which FramingDistance uses to find
        // how far back the box fits.
        const Vector forward = reset.TransformVector(Vector::Forward);
        const Vector up = reset.TransformVector(Vector::Up);
        const float d = float(Scenes::FramingDistance(box, forward, up, fieldOfView, aspect));
        if (centre)
            *centre = middle;
        // Only the position depends on the object: the camera sits d units behind the box middle
        // along forward, keeping the reset orientation.
        return Math::Transform(Math::Matrix::CreateLookAt(middle - forward * d, forward, up).Invert());
    }

    Math::Transform LookAt(const Vector& eye, const Vector& target, const Vector& up)
    {
        const Vector direction = target - eye;
        // Written as !(x > 0) so that a NaN length fails here too, as well as eye == target.
        if (!(direction.Length() > 0))
            throw BadOption("--eye and --target must be different points");
        if (!std::isfinite(direction.Length()))
            throw BadOption("--eye and --target lie too far apart");
        const Vector side = Math::cross(up, direction.Normalize());
        // side's length is |up|·sin of the angle between up and the view, so scaling the tolerance
        // by |up| rejects near-parallel up at any length. A zero up gives 0 > 0, which is false,
        // and fails.
        if (!(side.Length() > 1e-6f * up.Length()) || !std::isfinite(side.Length()))
            throw BadOption("--up must not be zero or point along the view");
        return Math::Transform(Math::Matrix::CreateLookAt(eye, direction, up).Invert());
    }

    Ptr<Scenes::SkyboxSphere, 1> LoadSky(const std::string& path)
    {
        const String file = String::FromUtf8(path);
        if (!IO::File::Exists(file))
            throw Failure(String::Format(u"文件不存在！\r\n{0}"_s, file));
        const FileHandlers::ImageResult read = FileHandlers::ReadImageFile(file, true);
        Ptr<Scenes::Image, 1> image = read.image;
        if (!image)
        {
            const String problem = FileHandlers::ImageProblem(read, file);
            // The reader's own problem text is used when there is one; otherwise the fixed message
            // with the file name.
            throw Failure(problem.Length() > 0 ? problem : u"未知的纹理文件格式！\r\n\r\n"_s + file);
        }
        Ptr<Scenes::ImageTexture, 1> texture(new Scenes::ImageTexture(image));
        texture->mode = Scenes::AddressMode::Clamp;
        texture->filter = 1;
        Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
        // The texture is passed as the two-dimensional base type that SetRadianceMap takes.
        sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(texture));
        return sky;
    }
}
