#include "Support/Stage.h"

#include "Reflection/Material.h"
#include "Scenes/PixelFormat.h"

namespace Olvren::Testing
{
    Stage::Stage(const Math::Vector& position) : scene(new Scenes::Scene()), cameraNode(new Scenes::TransformObject())
    {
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
        AddNode(Ptr<Scenes::Component, 1>(model), transform);
        return model;
    }

    Ptr<Scenes::TransformObject, 1> Stage::AddNode(Ptr<Scenes::Component, 1> component, const Math::Transform& transform)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        node->transform = transform;
        scene->root->AddChild(node);
        if (component)
            node->AddComponent(component);
        return node;
    }

    Ptr<Scenes::Image, 1> FloatImage(int32_t width, int32_t height, float fill)
    {
        Ptr<Scenes::Image, 1> image(new Scenes::Image(width, height, Scenes::PixelFormats::RGBF, false));
        for (int32_t y = 0; y < height; y++)
        {
            for (int32_t x = 0; x < width; x++)
                image->SetPixel(x, y, Scenes::Pixel(fill, fill, fill, 1));
        }
        return image;
    }
}
