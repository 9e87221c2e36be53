#pragma once
#include "UI/Editors/Editor.h"
#include "UI/Editors/TextureEditor.h"

namespace Olvren::Reflection
{
    class GenericMaterial;
    class Material;
}
namespace Olvren::Scenes
{
    class Model;
}

namespace Olvren::UI
{
    class GenericMaterialEditor;

    // The normals' flags and counts of a model, with its material below.
    class ModelEditor : public ComponentEditor
    {
        Q_OBJECT
        Q_PROPERTY(bool Smooth READ Smooth WRITE SetSmooth)
        Q_PROPERTY(bool ReverseOrientation READ ReverseOrientation WRITE SetReverseOrientation)
        Q_PROPERTY(int TriangleCount READ TriangleCount)
        Q_PROPERTY(int VertexCount READ VertexCount)
    public:
        ModelEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item, Scenes::Model* model);
        QString Name() const override { return QStringLiteral("Model"); }
        QPixmap Image() const override { return LoadImage(136); }
        QWidget* CreatePanel(QWidget* parent) override;
        CommandList Commands() override;
        bool Smooth() const;
        void SetSmooth(bool v);
        bool ReverseOrientation() const;
        void SetReverseOrientation(bool v);
        int TriangleCount() const;
        int VertexCount() const;
        // Over the model's material as a generic material (none for other kinds); made once.
        std::shared_ptr<GenericMaterialEditor> Material();

    private:
        Scenes::Model* model;
        std::shared_ptr<GenericMaterialEditor> material;
    };

    class MaterialEditor : public Editor
    {
        Q_OBJECT
        Q_PROPERTY(bool HasBSSRDF READ HasBSSRDF)
    public:
        MaterialEditor(Viewers::SceneManager* manager, Reflection::Material* obj) : manager(manager), obj(obj) {}
        bool HasBSSRDF() const;

    protected:
        Viewers::SceneManager* manager;
        Reflection::Material* obj;
    };

    // Flags, roughness, refractive index and the five texture slots of a generic material. A
    // material of another kind (or none) leaves the panel empty.
    class GenericMaterialEditor : public MaterialEditor, public ITextureContainer
    {
        Q_OBJECT
        Q_PROPERTY(bool FresnelBlend READ FresnelBlend WRITE SetFresnelBlend)
        Q_PROPERTY(float Refractive READ Refractive WRITE SetRefractive)
        Q_PROPERTY(float Roughness READ Roughness WRITE SetRoughness)
    public:
        GenericMaterialEditor(Viewers::SceneManager* manager, Reflection::GenericMaterial* material);
        QWidget* CreatePanel(QWidget* parent) override;
        Reflection::GenericMaterial* Material() const { return material; }
        bool FresnelBlend() const;
        void SetFresnelBlend(bool v);
        float Refractive() const;
        void SetRefractive(float v);
        float Roughness() const;
        void SetRoughness(float v);
        // "Normal", "Diffuse", "Glossy", "Specular", "Opacity"; made once; empty without a material.
        const TextureEditorList& Textures();

        Viewers::SceneManager* GetSceneManager() override { return manager; }
        // The normal map takes only a grey height image, which becomes a normal map; anything else
        // raises "法线纹理格式错误！".
        Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture) override;
        void NotifyTextureChanged() override {}

    private:
        Reflection::GenericMaterial* material;
        TextureEditorList textures;
    };
}
