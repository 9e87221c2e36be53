/*
 * Builds test scenes around a camera node and supplies the materials, meshes and image checks that
 * volume-rendering tests use. A Stage creates its scene, attaches the camera node to the root, and
 * then gives the node a Camera component. Add and AddSlab wrap a component and route it through
 * AddNode, which puts each one on a fresh node under the root. Diffuse, Mirror and Black are
 * generic materials that differ only in which texture slot is filled. FloatImage, Mean and
 * AllFinite make and read float images.
 */
#include "Support/Stage.h"

#include <cmath>

#include "Reflection/GenericMaterial.h"
#include "Reflection/Material.h"
#include "Scenes/Images/PixelFormat.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Support/Geometry.h"

namespace Olvren::Testing
{
    Stage::Stage(const Math::Vector& position) : scene(new Scenes::Scene()), cameraNode(new Scenes::TransformObject())
    {
        // The node is positioned and attached before the camera component is added, so the camera
        // sits on a node already in the scene.
        cameraNode->transform.position = position;
        scene->root->AddChild(cameraNode);
        camera = cameraNode->AddComponent<Scenes::Camera>();
    }

    Ptr<Scenes::Model, 1> Stage::Add(Ptr<Scenes::Mesh, 1> mesh, Ptr<Reflection::Material, 1> material,
                                     const Math::Transform& transform)
    {
        Ptr<Scenes::Model, 1> model(new Scenes::Model());
        model->mesh = mesh;
        model->material = material;
        // The model is passed as a plain Component; the returned model pointer lets the caller
        // change mesh or material later.
        AddNode(Ptr<Scenes::Component, 1>(model), transform);
        return model;
    }

    Ptr<Scenes::TransformObject, 1> Stage::AddNode(Ptr<Scenes::Component, 1> component, const Math::Transform& transform)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        node->transform = transform;
        scene->root->AddChild(node);
        // A null component still yields an empty node with the given transform.
        if (component)
            node->AddComponent(component);
        return node;
    }

    Ptr<Scenes::HomogeneousVolume, 1> Stage::AddSlab(const Scenes::BoundingBox& box)
    {
        Ptr<Scenes::HomogeneousVolume, 1> volume(new Scenes::HomogeneousVolume());
        volume->bounds = box;
        // The slab's node keeps the default transform, so bounds are taken as given.
        AddNode(Ptr<Scenes::Component, 1>(volume));
        return volume;
    }

    Ptr<Scenes::Image, 1> FloatImage(int32_t width, int32_t height, float fill)
    {
        Ptr<Scenes::Image, 1> image(new Scenes::Image(width, height, Scenes::PixelFormats::RGBF, false));
        // Every pixel, alpha included, is set, so a test can tell pixels still holding fill from
        // rendered ones.
        for (int32_t y = 0; y < height; y++)
        {
            for (int32_t x = 0; x < width; x++)
                image->SetPixel(x, y, Scenes::Pixel(fill, fill, fill, 1));
        }
        return image;
    }

    Ptr<Reflection::Material, 1> Diffuse(const Scenes::Color& albedo)
    {
        Ptr<Reflection::GenericMaterial, 1> m(new Reflection::GenericMaterial());
        m->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(albedo));
        return m;
    }

    Ptr<Reflection::Material, 1> Mirror(const Scenes::Color& reflectance)
    {
        Ptr<Reflection::GenericMaterial, 1> m(new Reflection::GenericMaterial());
        m->Specular = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(reflectance));
        return m;
    }

    // Neither Diffuse nor Specular is set, so the material has no texture to reflect with.
    Ptr<Reflection::Material, 1> Black() { return Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial()); }

    void SetUniformSky(Scenes::Scene& scene, const Scenes::Color& radiance)
    {
        Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
        sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(radiance)));
        scene.sky = sky;
    }

    Ptr<Scenes::Mesh, 1> Square(const Math::Vector& centre, const Math::Vector& normal, float h)
    {
        // Two axes across the square, ordered so that cross(u, v) is the normal.
        Math::Vector u, v;
        // For example, normal (0,-1,0) picks u = (0,0,1) and v = (1,0,0). Their cross product
        // (0,1,0) points the wrong way, so they are swapped to u = (1,0,0) and v = (0,0,1), whose
        // cross product is (0,-1,0).
        if (std::fabs(normal.x) > 0.5f)
            u = Math::Vector(0, 1, 0), v = Math::Vector(0, 0, 1);
        else if (std::fabs(normal.y) > 0.5f)
            u = Math::Vector(0, 0, 1), v = Math::Vector(1, 0, 0);
        else
            u = Math::Vector(1, 0, 0), v = Math::Vector(0, 1, 0);
        if (Math::dot(Math::cross(u, v), normal) < 0)
            std::swap(u, v);
        // The corners go a, b, c, d around the centre, counterclockwise seen from the normal's
        // side.
        const Math::Vector a = centre - u * h - v * h, b = centre + u * h - v * h, c = centre + u * h + v * h,
                           d = centre - u * h + v * h;
        return TriangleSoup({a, b, c, a, c, d});
    }

    double Mean(const Scenes::Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int c)
    {
        double sum = 0;
        for (int32_t y = y0; y < y1; y++)
        {
            for (int32_t x = x0; x < x1; x++)
            {
                Scenes::Pixel p = image.GetPixel(x, y);
                // Any c other than 0 or 1 reads blue.
                sum += c == 0 ? p.r : (c == 1 ? p.g : p.b);
            }
        }
        // The mean is taken over (x1 - x0) × (y1 - y0) pixels; the ends x1 and y1 are excluded.
        return sum / double((x1 - x0) * (y1 - y0));
    }

    bool AllFinite(const Scenes::Image& image)
    {
        for (int32_t y = 0; y < image.GetHeight(); y++)
        {
            for (int32_t x = 0; x < image.GetWidth(); x++)
            {
                Scenes::Pixel p = image.GetPixel(x, y);
                if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b))
                    return false;
            }
        }
        return true;
    }
}
