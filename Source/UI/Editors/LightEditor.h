/*
 * Declares the editor for a scene light and four sub-editors for particular light kinds.
 * LightEditor shows the light's intensity as three float properties. Through Option it also offers
 * a sub-editor for the light's kind, which is created on first read and then kept. SpotLightEditor
 * edits the cone angles. The area-light and sky editors also implement ITextureContainer: their
 * texture slots reach the scene manager through GetSceneManager, and each slot hands a chosen
 * texture back through SetChild. Each of these editors holds the manager it was built with, so it
 * can pass that manager on to its slots.
 */
#pragma once
#include "UI/Editors/Editor.h"
#include "UI/Editors/TextureEditor.h"

namespace Olvren::Scenes
{
    // These are declared only, because this header uses them just as pointers and so needs none of
    // their definitions.
    class AreaLight;
    class Light;
    class SkyboxCube;
    class SkyboxSphere;
    class SpotLight;
}

namespace Olvren::UI
{
    // Intensity of any light, and the sub-editor of its kind (spot cone, area-light texture, sky
    // textures) below it.
    class LightEditor : public ComponentEditor
    {
        Q_OBJECT
        Q_PROPERTY(float IntensityR READ IntensityR WRITE SetIntensityR)
        Q_PROPERTY(float IntensityG READ IntensityG WRITE SetIntensityG)
        Q_PROPERTY(float IntensityB READ IntensityB WRITE SetIntensityB)
        Q_PROPERTY(QObject* Option READ OptionObject)
    public:
        LightEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item, Scenes::Light* light);
        QPixmap Image() const override { return LoadImage(135); }
        QWidget* CreatePanel(QWidget* parent) override;
        // Each channel is its own Qt property, so a panel can bind one control per channel by
        // name.
        float IntensityR() const;
        float IntensityG() const;
        float IntensityB() const;
        void SetIntensityR(float v);
        void SetIntensityG(float v);
        void SetIntensityB(float v);
        // Made on first read and kept; null for lights without one.
        std::shared_ptr<Editor> Option();
        // Gives the property system a raw pointer to the kept sub-editor; the pointer stays valid
        // while option holds it.
        QObject* OptionObject() { return Option().get(); }

    private:
        Scenes::Light* light;
        std::shared_ptr<Editor> option;
        // Records that Option() has run, because option alone cannot tell a result that was made
        // but is null from one not yet made.
        bool optionMade = false;
    };

    // Sub-editor for a spot light's cone, shown as the Inner and Outer properties.
    class SpotLightEditor : public Editor
    {
        Q_OBJECT
        Q_PROPERTY(float Inner READ Inner WRITE SetInner)
        Q_PROPERTY(float Outer READ Outer WRITE SetOuter)
    public:
        SpotLightEditor(Viewers::SceneManager* manager, Scenes::SpotLight* light);
        QWidget* CreatePanel(QWidget* parent) override;
        // Half-angles in radians; the light stores their cosines.
        float Inner() const;
        float Outer() const;
        void SetInner(float v);
        void SetOuter(float v);

    private:
        Scenes::SpotLight* light;
    };

    // Sub-editor for an area light: a sample count and one intensity texture slot, which reaches
    // the manager and stores its texture through the ITextureContainer overrides.
    class AreaLightEditor : public Editor, public ITextureContainer
    {
        Q_OBJECT
        Q_PROPERTY(int SampleNum READ SampleNum WRITE SetSampleNum)
    public:
        AreaLightEditor(Viewers::SceneManager* manager, Scenes::AreaLight* light);
        QWidget* CreatePanel(QWidget* parent) override;
        int SampleNum() const;
        void SetSampleNum(int v);
        // A new slot "贴图" on every read.
        std::shared_ptr<TextureEditor> IntensityTexture();
        Viewers::SceneManager* GetSceneManager() override { return manager; }
        Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture) override;
        // A change reported by this editor's slot needs no further step here.
        void NotifyTextureChanged() override {}

    private:
        Viewers::SceneManager* manager;
        Scenes::AreaLight* light;
    };

    // Sub-editor for a cube sky: a sample count and the six face slots kept in textures.
    class SkyboxCubeEditor : public Editor, public ITextureContainer
    {
        Q_OBJECT
        Q_PROPERTY(int SampleNum READ SampleNum WRITE SetSampleNum)
    public:
        SkyboxCubeEditor(Viewers::SceneManager* manager, Scenes::SkyboxCube* sky);
        QWidget* CreatePanel(QWidget* parent) override;
        int SampleNum() const;
        void SetSampleNum(int v);
        // Six slots, +X, -X, +Y, -Y, +Z, -Z, made on first read and kept.
        const TextureEditorList& Textures();
        Viewers::SceneManager* GetSceneManager() override { return manager; }
        Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture) override;
        void NotifyTextureChanged() override;

    private:
        Viewers::SceneManager* manager;
        Scenes::SkyboxCube* sky;
        TextureEditorList textures;
    };

    // Sub-editor for a sphere sky: a sample count and one radiance-map slot.
    class SkyboxSphereEditor : public Editor, public ITextureContainer
    {
        Q_OBJECT
        Q_PROPERTY(int SampleNum READ SampleNum WRITE SetSampleNum)
    public:
        SkyboxSphereEditor(Viewers::SceneManager* manager, Scenes::SkyboxSphere* sky);
        QWidget* CreatePanel(QWidget* parent) override;
        int SampleNum() const;
        void SetSampleNum(int v);
        std::shared_ptr<TextureEditor> RadianceMap();
        Viewers::SceneManager* GetSceneManager() override { return manager; }
        Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture) override;
        void NotifyTextureChanged() override;

    private:
        Viewers::SceneManager* manager;
        Scenes::SkyboxSphere* sky;
    };
}
