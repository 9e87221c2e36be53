/*
 * Builds small test scenes, renders them and reduces the resulting images to numbers a test can
 * check. MakeScene comes first: it gives a TestScene holding the scene and its camera. AddModel
 * and AddPointLight then each hang a new node under the scene's root, and LitBox composes these
 * helpers into a lit room. Quad and InwardBox make the meshes, and AddAreaLight turns a model
 * returned by AddModel into an emitter. RenderFloat and RenderOwnKind pass the scene and camera to
 * a renderer, and BlockMean and AllFinite read back the image it fills.
 */
#include "Support/RenderScenes.h"

#include <cmath>

#include "Core/Collections/Array.h"
#include "Reflection/GenericMaterial.h"
#include "Renderers/Renderer.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Textures/ConstTexture.h"

namespace Olvren::RenderScenes
{
    using Math::Vector;
    using Scenes::Color;

    TestScene MakeScene(float fieldOfView, const Vector& cameraPosition)
    {
        // The camera lives on its own node under the root, so its position comes from the node's
        // transform and not from the camera component.
        TestScene s;
        s.scene = Ptr<Scenes::Scene, 1>(new Scenes::Scene());
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Camera"_s));
        node->transform.position = cameraPosition;
        s.scene->root->AddChild(node);
        s.camera = node->AddComponent<Scenes::Camera>();
        s.camera->FieldOfView = fieldOfView;
        return s;
    }

    Ptr<Scenes::Mesh, 1> Quad(const Vector& a, const Vector& b, const Vector& c, const Vector& d, const Vector& normal)
    {
        // Every vertex shares one tangent along edge a to b. Corners get texture coordinates
        // (0,0), (1,0), (1,1) and (0,1) in order a, b, c, d.
        const Vector tangent = (b - a).Normalize();
        Collections::Array<Scenes::Vertex> v(4);
        v[0] = Scenes::Vertex(a, normal, tangent, Math::Vector2(0, 0));
        v[1] = Scenes::Vertex(b, normal, tangent, Math::Vector2(1, 0));
        v[2] = Scenes::Vertex(c, normal, tangent, Math::Vector2(1, 1));
        v[3] = Scenes::Vertex(d, normal, tangent, Math::Vector2(0, 1));
        // Triangles a b c and a c d keep the winding of the corner order, so the corners must be
        // given going around the quad.
        Collections::Array<Scenes::Index> t(2);
        t[0] = Scenes::Index{0, 1, 2};
        t[1] = Scenes::Index{0, 2, 3};
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(v), std::move(t)));
    }

    Ptr<Scenes::Mesh, 1> InwardBox(const Vector& lo, const Vector& hi, bool open)
    {
        // For example, lo (-1,-1,-1) and hi (1,1,3) with open set give 5 faces, 20 vertices and 10
        // triangles. The arrays are sized up front, and the face calls below must fill them
        // exactly.
        const int32_t faces = open ? 5 : 6;
        Collections::Array<Scenes::Vertex> v(4 * faces);
        Collections::Array<Scenes::Index> t(2 * faces);
        int32_t nv = 0, nt = 0;
        // Appends four corners and two triangles; base is the index of the face's first vertex, so
        // triangles always point into this face's own vertices.
        auto face = [&](const Vector& a, const Vector& b, const Vector& c, const Vector& d, const Vector& n) {
            const Vector tangent = (b - a).Normalize();
            const int32_t base = nv;
            for (const Vector* p : {&a, &b, &c, &d})
                v[nv++] = Scenes::Vertex(*p, n, tangent, Math::Vector2());
            t[nt++] = Scenes::Index{base, base + 1, base + 2};
            t[nt++] = Scenes::Index{base, base + 2, base + 3};
        };
        const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
        // The floor at y0 faces +y, that is into the box. Each later face likewise takes the
        // normal pointing from its own plane toward the opposite one.
        face({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, 1, 0});
        if (!open)
            face({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, -1, 0});
        face({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {1, 0, 0});
        face({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {-1, 0, 0});
        face({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, 1});
        face({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, -1});
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(v), std::move(t)));
    }

    Ptr<Scenes::Model, 1> AddModel(TestScene& s, const Ptr<Scenes::Mesh, 1>& mesh, const Color& albedo)
    {
        // Every call makes a separate node named Model, so repeated calls add models rather than
        // replacing one.
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Model"_s));
        s.scene->root->AddChild(node);
        Ptr<Scenes::Model, 1> model(new Scenes::Model());
        model->mesh = mesh;
        Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
        // The albedo becomes a constant 2-D texture in the material's Diffuse slot.
        material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(albedo));
        model->material = material;
        node->AddComponent(model);
        // The model is returned so a caller can make it emissive, as LitBox does with its ceiling.
        return model;
    }

    void AddAreaLight(Scenes::Model& model, const Color& intensity)
    {
        Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
        light->Intensity = intensity;
        model.SetAreaLight(light);
    }

    void AddPointLight(TestScene& s, const Vector& position, const Color& intensity)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Lamp"_s));
        node->transform.position = position;
        s.scene->root->AddChild(node);
        Ptr<Scenes::PointLight, 1> light = node->AddComponent<Scenes::PointLight>();
        light->Intensity = intensity;
    }

    TestScene LitBox(const Color& light)
    {
        // The camera at z = -0.9 sits inside the box, which spans z from -1 to 3, just in front of
        // its back wall.
        TestScene s = MakeScene(1.2f, Vector(0, 0, -0.9f));
        // The box is open at the top so the ceiling can be a separate model that alone carries the
        // area light.
        AddModel(s, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 3), true), Color(0.5f, 0.5f, 0.5f));
        Ptr<Scenes::Model, 1> ceiling = AddModel(
            s, Quad(Vector(-1, 1, -1), Vector(1, 1, -1), Vector(1, 1, 3), Vector(-1, 1, 3), Vector(0, -1, 0)),
            Color(0.5f, 0.5f, 0.5f));
        AddAreaLight(*ceiling, light);
        return s;
    }

    Ptr<Scenes::Image, 1> RenderFloat(Renderers::Renderer& renderer, TestScene& s, int32_t width, int32_t height,
                                      int32_t* result)
    {
        // The image is always float RGB, whatever kind the renderer prefers.
        Ptr<Scenes::Image, 1> image(new Scenes::Image(width, height, Scenes::PixelFormats::RGBF, false));
        const int32_t r = renderer.Render(s.scene.Get(), image.Get(), s.camera.Get());
        // result is optional; the render's return code is only written when a pointer is given.
        if (result)
            *result = r;
        return image;
    }

    Ptr<Scenes::Image, 1> RenderOwnKind(Renderers::Renderer& renderer, TestScene& s, int32_t width, int32_t height,
                                        int32_t* result)
    {
        // The pixel format follows UsesFloatImage, so renderers that write 8-bit RGB get an image
        // they can fill.
        Ptr<Scenes::Image, 1> image(new Scenes::Image(
            width, height, renderer.UsesFloatImage() ? Scenes::PixelFormats::RGBF : Scenes::PixelFormats::RGB, false));
        const int32_t r = renderer.Render(s.scene.Get(), image.Get(), s.camera.Get());
        if (result)
            *result = r;
        return image;
    }

    Color BlockMean(const Scenes::Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        // Sums are kept in double so many small pixel values add up without float rounding. For
        // example, the block (0,0) to (2,2) averages four pixels.
        double r = 0, g = 0, b = 0;
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++)
            {
                const Scenes::Pixel p = image.GetPixel(x, y);
                r += p.r;
                g += p.g;
                b += p.b;
            }
        const double n = double(x1 - x0) * double(y1 - y0);
        return Color(float(r / n), float(g / n), float(b / n));
    }

    bool AllFinite(const Scenes::Image& image)
    {
        for (int32_t y = 0; y < image.GetHeight(); y++)
            for (int32_t x = 0; x < image.GetWidth(); x++)
            {
                const Scenes::Pixel p = image.GetPixel(x, y);
                // Alpha is not checked, and the scan stops at the first pixel with a NaN or
                // infinite colour channel.
                if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b))
                    return false;
            }
        return true;
    }
}
