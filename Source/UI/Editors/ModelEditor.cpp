/*
 * Implements the model editor and the generic material editor nested inside it. ModelEditor reads
 * and writes the model's normal flags and reports the mesh counts. On first use it builds a
 * GenericMaterialEditor over the model's material and places that editor's panel below its own row
 * of check boxes. A material that is not a GenericMaterial gives the material editor a null
 * pointer, and every accessor then falls back to a default. Texture slots use the address of the
 * material field they edit as their identity, and SetChild writes the chosen texture back into
 * that field.
 */
#include "UI/Editors/ModelEditor.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/Editors/PanelBuilder.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/QtString.h"

namespace Olvren::UI
{
    ModelEditor::ModelEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                             Scenes::Model* model)
        : ComponentEditor(manager, std::move(item), model), model(model)
    {
    }

    bool ModelEditor::Smooth() const { return model->Smooth; }
    bool ModelEditor::ReverseOrientation() const { return model->ReverseOrientation; }

    void ModelEditor::SetSmooth(bool v)
    {
        // An unchanged value returns early, so nothing is announced and bound widgets are not
        // repainted.
        if (model->Smooth == v)
            return;
        model->Smooth = v;
        OnPropertyChanged(QStringLiteral("Smooth"));
    }

    void ModelEditor::SetReverseOrientation(bool v)
    {
        if (model->ReverseOrientation == v)
            return;
        model->ReverseOrientation = v;
        OnPropertyChanged(QStringLiteral("ReverseOrientation"));
    }

    int ModelEditor::TriangleCount() const
    {
        // A model without a mesh reports zero instead of dereferencing null.
        return model->mesh ? model->mesh->TriangleCount() : 0;
    }

    int ModelEditor::VertexCount() const
    {
        return model->mesh ? model->mesh->VertexCount() : 0;
    }

    std::shared_ptr<GenericMaterialEditor> ModelEditor::Material()
    {
        // The editor is built even when dynamic_cast yields null (another material kind, or none);
        // it then gives defaults and ignores writes.
        if (!material)
            material = std::make_shared<GenericMaterialEditor>(
                manager, dynamic_cast<Reflection::GenericMaterial*>(model->material.Get()));
        return material;
    }

    CommandList ModelEditor::Commands()
    {
        // shared_from_this needs the editor to be owned by a shared_ptr already; otherwise it
        // throws bad_weak_ptr.
        auto self = std::static_pointer_cast<ComponentEditor>(shared_from_this());
        return {std::make_shared<DeleteComponentCommand>(self), std::make_shared<AreaLightComponentCommand>(self)};
    }

    QWidget* ModelEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("光滑法线："));
        b.Check(QString(), "Smooth");
        b.Label(QStringLiteral("翻转法线："));
        b.Check(QString(), "ReverseOrientation");
        b.Stretch();
        b.EndRow();
        // The material panel is built with no parent, and Add then reparents it into this panel.
        b.Add(Material()->CreatePanel(nullptr));
        return b.Finish();
    }

    bool MaterialEditor::HasBSSRDF() const
    {
        return obj && obj->HasBSSRDF();
    }

    GenericMaterialEditor::GenericMaterialEditor(Viewers::SceneManager* manager, Reflection::GenericMaterial* material)
        : MaterialEditor(manager, material), material(material)
    {
    }

    // With no material, reads give false or 0 and writes are dropped without any announcement.
    bool GenericMaterialEditor::FresnelBlend() const { return material && material->FresnelBlend; }
    float GenericMaterialEditor::Refractive() const { return material ? material->Refractive : 0; }
    float GenericMaterialEditor::Roughness() const { return material ? material->Roughness : 0; }

    void GenericMaterialEditor::SetFresnelBlend(bool v)
    {
        if (!material)
            return;
        // Unlike the model's setters, these announce even when the value has not changed.
        material->FresnelBlend = v;
        OnPropertyChanged(QStringLiteral("FresnelBlend"));
    }

    void GenericMaterialEditor::SetRefractive(float v)
    {
        if (!material)
            return;
        material->Refractive = v;
        OnPropertyChanged(QStringLiteral("Refractive"));
    }

    void GenericMaterialEditor::SetRoughness(float v)
    {
        if (!material)
            return;
        material->Roughness = v;
        OnPropertyChanged(QStringLiteral("Roughness"));
    }

    const TextureEditorList& GenericMaterialEditor::Textures()
    {
        // The slots are built on the first call that finds a material; with no material the list
        // stays empty and each later call tries again.
        if (textures.isEmpty() && material)
        {
            struct Field
            {
                const char* name;
                Ptr<Scenes::Texture<2>, 1>* field;
            };
            // Each slot's identity is the address of the field it edits, and SetChild casts that
            // address back. So these fields must stay at the same address for as long as the slots
            // exist.
            const Field fields[] = {{"Normal", &material->Normal},
                                    {"Diffuse", &material->Diffuse},
                                    {"Glossy", &material->Glossy},
                                    {"Specular", &material->Specular},
                                    {"Opacity", &material->Opacity}};
            for (const Field& f : fields)
                textures.append(std::make_shared<TextureEditor>(this, QString::fromLatin1(f.name),
                                                                reinterpret_cast<uintptr_t>(f.field), f.field->Get()));
        }
        return textures;
    }

    Ptr<Scenes::Texture<2>, 1> GenericMaterialEditor::SetChild(uintptr_t identity,
                                                               const Ptr<Scenes::Texture<2>, 1>& texture)
    {
        if (!material)
            return texture;
        // The identity must be one made by Textures(); any other value would be used as a field
        // address all the same.
        auto* field = reinterpret_cast<Ptr<Scenes::Texture<2>, 1>*>(identity);
        // Only a non-null texture placed in Normal is checked and converted; clearing a slot, or
        // filling any other slot, stores the texture unchanged.
        if (field == &material->Normal && texture)
        {
            // Anything other than an image texture holding a GRAY image is refused before any
            // field changes.
            auto* image = dynamic_cast<Scenes::ImageTexture*>(texture.Get());
            if (!image || !image->image || !(image->image->GetFormat() == Scenes::PixelFormats::GRAY))
                throw EditorError(QStringLiteral("法线纹理格式错误！"));
            // The normal map is a copy three times the height map's size, with a budget of its own
            // that counts what the program holds.
            FileHandlers::LoadBudget budget(FileHandlers::LoadMemoryLimit());
            // A null result means the conversion was refused within the budget.
            Ptr<Scenes::Image, 1> normals = FileHandlers::ConvertBumpToNormal(image->image, budget);
            if (!normals)
            {
                FileHandlers::ImageResult refused;
                // A TooLarge result is built here only to reuse ImageProblem's wording for the
                // message.
                refused.outcome = FileHandlers::ImageOutcome::TooLarge;
                // The host adds the file's name.
                throw EditorError(ToQString(FileHandlers::ImageProblem(refused, String::Empty)));
            }
            // The texture's own image is replaced in place, so this texture no longer holds the
            // height image.
            image->image = normals;
        }
        *field = texture;
        return *field;
    }

    QWidget* GenericMaterialEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        // Without a material the panel is returned with no controls.
        if (!material)
            return b.Finish();
        b.BeginRow();
        b.Label(QStringLiteral("光洁涂层："));
        b.Check(QString(), "FresnelBlend");
        b.Stretch();
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("粗 糙 度："));
        // Roughness spans 0 to 1 and the refractive index 0 to 10; values outside those ranges
        // show pinned at the slider's ends.
        b.Slider("Roughness", 0, 1);
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("折 射 率："));
        b.Slider("Refractive", 0, 10);
        b.EndRow();
        // The slots appear in the order built by Textures(): Normal, Diffuse, Glossy, Specular,
        // Opacity.
        for (const std::shared_ptr<TextureEditor>& slot : Textures())
            b.Slot(slot);
        return b.Finish();
    }
}
