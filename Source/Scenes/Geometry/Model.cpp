#include "Scenes/Geometry/Model.h"

#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"

namespace Olvren::Scenes
{
    Model::Model() = default;

    Model::~Model()
    {
        // A light that outlives its model must not keep a link to it.
        if (areaLight && areaLight->GetModel() == this)
            areaLight->SetModel(nullptr);
    }

    bool Model::SetAreaLight(Ptr<AreaLight, 1> light)
    {
        if (light.Get() == areaLight.Get())
            return true;
        if (areaLight)
        {
            Ptr<AreaLight, 1> former = areaLight;
            former->SetModel(nullptr);
            if (!former->Detach())
            {
                former->SetModel(this);
                return false;
            }
            areaLight = nullptr;
        }
        if (!light)
            return true;
        if (Model* other = light->GetModel(); other && other != this)
        {
            if (!other->SetAreaLight(nullptr))
                return false;
        }
        areaLight = light;
        light->SetModel(this);
        if (TransformObject* node = GetTransformObject())
            return node->AddComponent(light);
        return true;
    }

    void Model::OnAttach(TransformObject* target)
    {
        if (areaLight)
            target->AddComponent(areaLight);
    }

    void Model::OnDetach(TransformObject* formerOwner)
    {
        if (!areaLight)
            return;
        // Removing the light from the node unbinds it from this model; the model keeps its light
        // when it is only moving, so bind it again.
        Ptr<AreaLight, 1> light = areaLight;
        formerOwner->RemoveComponent(light.Get());
        if (!areaLight && !light->GetModel())
        {
            areaLight = light;
            light->SetModel(this);
        }
    }

    const BoundingBox& Model::GetBoundingBox() const { return mesh ? mesh->GetBoundingBox() : BoundingBox::Empty; }
}
