// Renders a scene built in code with one thread and with many, and prints the time of each and the speed-up.
// Both renders use the same fixed seed, so they must give the same image.
//
//     olvren-bench-render [--size W H] [--spp N] [--depth N] [--threads N] [--no-adaptive] [--idle]
//                         [--scene room|spheres] [--only N] [--out IMAGE]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "Core/Collections/Array.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Reflection/GenericMaterial.h"
#include "Renderers/PathTracing.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/PixelFormat.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"

using namespace Olvren;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using Scenes::Color;

namespace
{
    // A unit sphere as a latitude–longitude grid of (rings+1)·(segments+1) vertices. The first and
    // last columns share positions but carry u = 0 and u = 1. Each position equals its normal, and
    // the tangent is the φ direction. Sphere(96, 192) gives 97·193 = 18721 vertices and 2·96·192 =
    // 36864 triangles.
    Ptr<Scenes::Mesh, 1> Sphere(int32_t rings, int32_t segments)
    {
        const float pi = 3.14159265f;
        Collections::Array<Scenes::Vertex> vertices((rings + 1) * (segments + 1));
        for (int32_t r = 0; r <= rings; r++)
        {
            float theta = pi * float(r) / float(rings);
            for (int32_t s = 0; s <= segments; s++)
            {
                float phi = 2 * pi * float(s) / float(segments);
                Vector n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
                vertices[r * (segments + 1) + s] = Scenes::Vertex(n, n, Vector(-std::sin(phi), 0, std::cos(phi)),
                                                                  Math::Vector2(float(s) / float(segments), float(r) / float(rings)));
            }
        }
        Collections::Array<Scenes::Index> triangles(2 * rings * segments);
        int32_t k = 0;
        for (int32_t r = 0; r < rings; r++)
        {
            for (int32_t s = 0; s < segments; s++)
            {
                // a and b are neighbours on ring r, and c and d are the same columns on ring r+1;
                // each grid cell is split into two triangles.
                int32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
                triangles[k++] = Scenes::Index{a, b, c};
                triangles[k++] = Scenes::Index{b, d, c};
            }
        }
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    // A square of half-size h in the plane through centre, facing normal (an axis).
    Ptr<Scenes::Mesh, 1> Square(const Vector& centre, const Vector& normal, float h)
    {
        Vector u, v;
        // Picks the two axes perpendicular to the normal's dominant axis, so only axis-aligned
        // normals give a square facing normal.
        if (std::fabs(normal.x) > 0.5f)
            u = Vector(0, 1, 0), v = Vector(0, 0, 1);
        else if (std::fabs(normal.y) > 0.5f)
            u = Vector(0, 0, 1), v = Vector(1, 0, 0);
        else
            u = Vector(1, 0, 0), v = Vector(0, 1, 0);
        // The swap makes u×v point along normal, so the winding 0,1,2 / 0,2,3 matches the facing.
        // For normal (0,−1,0): u=(0,0,1) and v=(1,0,0) give u×v=(0,1,0), which points against
        // normal, so they swap to give (0,−1,0).
        if (Math::dot(Math::cross(u, v), normal) < 0)
            std::swap(u, v);
        Collections::Array<Scenes::Vertex> vertices(4);
        const Vector corners[4] = {centre - u * h - v * h, centre + u * h - v * h, centre + u * h + v * h, centre - u * h + v * h};
        for (int i = 0; i < 4; i++)
            vertices[i] = Scenes::Vertex(corners[i], normal, u, Math::Vector2(float(i & 1), float(i >> 1)));
        Collections::Array<Scenes::Index> triangles(2);
        triangles[0] = Scenes::Index{0, 1, 2};
        triangles[1] = Scenes::Index{0, 2, 3};
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    Ptr<Scenes::Texture<2>, 1> Constant(const Color& c) { return Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(c)); }

    // A zero colour leaves that layer unset, so Material with all zero colours gives a material
    // with no layers. An index of 1.5 is set only when there is a glossy layer.
    Ptr<Reflection::Material, 1> Material(const Color& diffuse, const Color& glossy, const Color& mirror, float roughness)
    {
        Ptr<Reflection::GenericMaterial, 1> m(new Reflection::GenericMaterial());
        if (diffuse != Color())
            m->Diffuse = Constant(diffuse);
        if (glossy != Color())
            m->Glossy = Constant(glossy);
        if (mirror != Color())
            m->Specular = Constant(mirror);
        m->Roughness = roughness;
        m->Refractive = glossy != Color() ? 1.5f : 0;
        return m;
    }

    // Each call makes its own node under the root, so one mesh or material can be placed many
    // times under different transforms.
    Ptr<Scenes::Model, 1> Place(Scenes::Scene& scene, Ptr<Scenes::Mesh, 1> mesh, Ptr<Reflection::Material, 1> material,
                                const Transform& transform)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        node->transform = transform;
        scene.root->AddChild(node);
        Ptr<Scenes::Model, 1> model(new Scenes::Model());
        model->mesh = mesh;
        model->material = material;
        node->AddComponent(Ptr<Scenes::Component, 1>(model));
        return model;
    }

    // A closed room with a glowing ceiling panel, a lamp and spheres of several materials.
    void BuildRoom(Scenes::Scene& scene)
    {
        const Transform identity;
        auto white = Material(Color(0.7f), Color(), Color(), 0);
        // Six 6×6 walls enclose the box x, z in [−3, 3] and y in [0, 6], each with its normal
        // facing the inside.
        Place(scene, Square(Vector(0, 0, 0), Vector(0, 1, 0), 3), white, identity);
        Place(scene, Square(Vector(0, 6, 0), Vector(0, -1, 0), 3), white, identity);
        Place(scene, Square(Vector(0, 3, 3), Vector(0, 0, -1), 3), white, identity);
        Place(scene, Square(Vector(0, 3, -3), Vector(0, 0, 1), 3), white, identity);
        Place(scene, Square(Vector(-3, 3, 0), Vector(1, 0, 0), 3), Material(Color(0.7f, 0.15f, 0.1f), Color(), Color(), 0), identity);
        Place(scene, Square(Vector(3, 3, 0), Vector(-1, 0, 0), 3), Material(Color(0.1f, 0.6f, 0.15f), Color(), Color(), 0), identity);

        // The 2×2 emitter sits 0.01 below the ceiling so the two surfaces do not coincide. Its
        // light comes only from the AreaLight attached to it.
        auto panel = Place(scene, Square(Vector(0, 5.99f, 0), Vector(0, -1, 0), 1), Material(Color(), Color(), Color(), 0), identity);
        Ptr<Scenes::AreaLight, 1> glow(new Scenes::AreaLight());
        glow->Intensity = Color(6, 6, 6);
        panel->SetAreaLight(glow);

        // One mesh is shared by the three spheres, which differ only in material and transform.
        auto sphere = Sphere(96, 192);
        Place(scene, sphere, Material(Color(0.6f, 0.6f, 0.8f), Color(), Color(), 0), Transform(Vector(-1.5f, 1, 0.5f), Quaternion(), Vector(1, 1, 1)));
        Place(scene, sphere, Material(Color(0.2f), Color(0.6f), Color(), 0.6f), Transform(Vector(1.4f, 0.8f, -0.3f), Quaternion(), Vector(0.8f, 0.8f, 0.8f)));
        Place(scene, sphere, Material(Color(), Color(), Color(0.9f), 0), Transform(Vector(0.2f, 2.2f, 1.6f), Quaternion(), Vector(0.7f, 0.7f, 0.7f)));

        Ptr<Scenes::TransformObject, 1> lampNode(new Scenes::TransformObject());
        lampNode->transform.position = Vector(-1.5f, 4.5f, -2);
        scene.root->AddChild(lampNode);
        Ptr<Scenes::PointLight, 1> lamp(new Scenes::PointLight());
        lamp->Intensity = Color(3, 3, 2.5f);
        lampNode->AddComponent(Ptr<Scenes::Component, 1>(lamp));
    }

    // Many small spheres on a floor under an open sky: mostly ray traversal.
    void BuildSpheres(Scenes::Scene& scene)
    {
        Place(scene, Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Material(Color(0.5f), Color(), Color(), 0), Transform());
        auto sphere = Sphere(24, 48);
        auto diffuse = Material(Color(0.8f, 0.5f, 0.3f), Color(), Color(), 0);
        // A 20×20 grid: i = 0 gives x = −9.5·0.6 = −5.7 and z = −5·0.6 = −3, and i = 399 gives x =
        // 5.7 and z = 8.4. Radius 0.25 at height 0.25 rests each sphere on the floor.
        for (int i = 0; i < 400; i++)
        {
            float x = float(i % 20) - 9.5f, z = float(i / 20) - 5.0f;
            Place(scene, sphere, diffuse, Transform(Vector(x * 0.6f, 0.25f, z * 0.6f), Quaternion(), Vector(0.25f, 0.25f, 0.25f)));
        }
        Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
        sky->SetRadianceMap(Constant(Color(0.8f, 0.9f, 1.0f)));
        scene.sky = sky;
    }

    struct Options
    {
        // threads 0 means one per hardware thread, and only −1 means render with one thread and
        // then with many.
        int32_t width = 320, height = 240, spp = 64, depth = 5, threads = 0, only = -1;
        bool adaptive = true, idle = false;
        std::string scene = "room";
        std::string out;
    };

    // User plus system time of the whole process over all its threads. Divided by wall time this
    // gives cores busy; for example 8 s of CPU over 2 s is 4.0.
    double CpuSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    // Processor time of the last render, to tell a machine that cannot give the threads their cores from a
    // render that does not use them.
    double lastCpu = 0;

    // A fresh renderer each call with the same fixed seed, so runs that differ only in thread
    // count sample alike. lastCpu is set before the result is checked, and any nonzero result ends
    // the process.
    double RenderOnce(const Options& o, Scenes::Scene& scene, Scenes::Camera& camera, int32_t threads, Scenes::Image& image)
    {
        Renderers::PathTracing renderer;
        renderer.PixelSample = o.spp;
        renderer.TraceDepth = o.depth;
        renderer.AdaptiveSampling = o.adaptive;
        renderer.ThreadCount = threads;
        renderer.FixedSeed = true;
        renderer.Seed = 1234;
        renderer.IdlePriority = o.idle;
        const double cpu = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        int32_t result = renderer.Render(&scene, &image, &camera);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lastCpu = CpuSeconds() - cpu;
        if (result != 0)
        {
            std::fprintf(stderr, "render failed with %d\n", int(result));
            std::exit(1);
        }
        return seconds;
    }

    // Exact comparison of r, g and b over a's size; b must be at least as large as a.
    bool SameImage(const Scenes::Image& a, const Scenes::Image& b)
    {
        for (int32_t y = 0; y < a.GetHeight(); y++)
        {
            for (int32_t x = 0; x < a.GetWidth(); x++)
            {
                Scenes::Pixel p = a.GetPixel(x, y), q = b.GetPixel(x, y);
                if (p.r != q.r || p.g != q.g || p.b != q.b)
                    return false;
            }
        }
        return true;
    }
}

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        // Reads the next argument as a number and exits with status 2 when none is left. atoi
        // turns a non-number into 0.
        auto next = [&]() -> int32_t {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return int32_t(std::atoi(argv[++i]));
        };
        if (a == "--size")
        {
            o.width = next();
            o.height = next();
        }
        else if (a == "--spp")
            o.spp = next();
        else if (a == "--depth")
            o.depth = next();
        else if (a == "--threads")
            o.threads = next();
        else if (a == "--only")
            o.only = next();
        else if (a == "--no-adaptive")
            o.adaptive = false;
        else if (a == "--idle")
            o.idle = true;
        else if (a == "--scene" && i + 1 < argc)
            o.scene = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            o.out = argv[++i];
        else
        {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // Only size and spp are checked; depth, threads and only pass through as given.
    if (o.width < 1 || o.height < 1 || o.spp < 1)
    {
        std::fprintf(stderr, "size and spp must be positive\n");
        return 2;
    }
    // hardware_concurrency may report 0, and then many is 0 unless --threads is given.
    const int32_t cores = int32_t(std::thread::hardware_concurrency());
    const int32_t many = o.threads > 0 ? o.threads : cores;

    Scenes::Scene scene;
    Ptr<Scenes::TransformObject, 1> eye(new Scenes::TransformObject());
    scene.root->AddChild(eye);
    // The camera's node is added to the root before either scene is built.
    Ptr<Scenes::Camera, 1> camera = eye->AddComponent<Scenes::Camera>();
    // Any name other than "spheres" builds the room.
    if (o.scene == "spheres")
    {
        BuildSpheres(scene);
        eye->transform.position = Vector(0, 3, -9);
        eye->transform.rotation = Quaternion::AxisAngle(Vector(1, 0, 0), 0.35f);
    }
    else
    {
        BuildRoom(scene);
        // The room camera stands just inside the wall at z = −3.
        eye->transform.position = Vector(0, 3, -2.9f);
        camera->FieldOfView = 1.2f;
    }

    // A nominal count taken in double, since for example 1920·1080·2048 is about 4.2e9, which is
    // beyond int32.
    const double samples = double(o.width) * o.height * o.spp;
    std::printf("render: scene %s, %d x %d, %d spp, depth %d, adaptive %s, %d cores\n", o.scene.c_str(), o.width, o.height,
                o.spp, o.depth, o.adaptive ? "on" : "off", cores);

    Scenes::Image single(o.width, o.height, Scenes::PixelFormats::RGBF, false);
    Scenes::Image parallel(o.width, o.height, Scenes::PixelFormats::RGBF, false);
    double t1 = 0, tn = 0;
    // With --only, the scene renders once with that thread count and nothing is compared.
    if (o.only != -1)
    {
        tn = RenderOnce(o, scene, *camera, o.only, parallel);
        std::printf("threads %d: %.3f s, %.3f Msamples/s, %.1f cores busy\n", o.only, tn, samples / tn / 1e6, lastCpu / tn);
        if (!o.out.empty() && !parallel.Save(String::FromUtf8(o.out)))
            std::fprintf(stderr, "could not save %s\n", o.out.c_str());
        return 0;
    }
    // Both renders reuse the same scene and camera, one thread first.
    t1 = RenderOnce(o, scene, *camera, 1, single);
    std::printf("threads 1: %.3f s, %.3f Msamples/s, %.1f cores busy\n", t1, samples / t1 / 1e6, lastCpu / t1);
    tn = RenderOnce(o, scene, *camera, many, parallel);
    std::printf("threads %d: %.3f s, %.3f Msamples/s, %.1f cores busy\n", many, tn, samples / tn / 1e6, lastCpu / tn);
    // Efficiency is the speed-up divided by the thread count; for example t1 = 8 s and tn = 1 s on
    // 10 threads print 8.00 and 80%.
    std::printf("speed-up: %.2f on %d threads (%.0f%% efficiency), images %s\n", t1 / tn, many, 100.0 * t1 / tn / many,
                SameImage(single, parallel) ? "identical" : "DIFFERENT");
    // The saved image is the many-thread render.
    if (!o.out.empty() && !parallel.Save(String::FromUtf8(o.out)))
        std::fprintf(stderr, "could not save %s\n", o.out.c_str());
    return 0;
}
