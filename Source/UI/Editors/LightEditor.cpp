/*
 * Editors for lights. The light editor shows the RGB intensity and appends the panel of an option
 * editor, chosen by the light's concrete type: spot, area, cube sky or sphere sky. Each setter
 * writes straight into the scene object and then raises a property change under the bound
 * property's name. Texture-slot editors hand replacement textures back through SetChild, which
 * stores the texture in the light and, for skies, rebuilds the preview resource. The sky editors'
 * NotifyTextureChanged does the same rebuild on request.
 */
#include "UI/Editors/LightEditor.h"
#include <algorithm>
#include <cmath>
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/Editors/PanelBuilder.h"
#include "UI/Editors/PreviewResources.h"

namespace Olvren::UI
{
    LightEditor::LightEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                             Scenes::Light* light)
        : ComponentEditor(manager, std::move(item), light), light(light)
    {
    }

    float LightEditor::IntensityR() const { return light->Intensity.r; }
    float LightEditor::IntensityG() const { return light->Intensity.g; }
    float LightEditor::IntensityB() const { return light->Intensity.b; }

    void LightEditor::SetIntensityR(float v)
    {
        light->Intensity.r = v;
        OnPropertyChanged(QStringLiteral("IntensityR"));
    }

    void LightEditor::SetIntensityG(float v)
    {
        light->Intensity.g = v;
        OnPropertyChanged(QStringLiteral("IntensityG"));
    }

    void LightEditor::SetIntensityB(float v)
    {
        light->Intensity.b = v;
        OnPropertyChanged(QStringLiteral("IntensityB"));
    }

    // The option is chosen once, on the first call; for any other light type it stays null and no
    // extra panel is added.
    std::shared_ptr<Editor> LightEditor::Option()
    {
        if (!optionMade)
        {
            optionMade = true;
            if (auto* spot = dynamic_cast<Scenes::SpotLight*>(light))
                option = std::make_shared<SpotLightEditor>(manager, spot);
            else if (auto* area = dynamic_cast<Scenes::AreaLight*>(light))
                option = std::make_shared<AreaLightEditor>(manager, area);
            else if (auto* cube = dynamic_cast<Scenes::SkyboxCube*>(light))
                option = std::make_shared<SkyboxCubeEditor>(manager, cube);
            else if (auto* sphere = dynamic_cast<Scenes::SkyboxSphere*>(light))
                option = std::make_shared<SkyboxSphereEditor>(manager, sphere);
        }
        return option;
    }

    QWidget* LightEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("亮度："));
        b.ThumbField(QStringLiteral("R "), "IntensityR", 0.1f, 0);
        b.ThumbField(QStringLiteral(" G "), "IntensityG", 0.1f, 0);
        b.ThumbField(QStringLiteral(" B "), "IntensityB", 0.1f, 0);
        b.EndRow();
        // The option editor's panel, when there is one, goes below the intensity row.
        if (std::shared_ptr<Editor> sub = Option())
            b.Add(sub->CreatePanel(nullptr));
        return b.Finish();
    }

    SpotLightEditor::SpotLightEditor(Viewers::SceneManager*, Scenes::SpotLight* light) : light(light) {}

    namespace
    {
        // The light stores cosines and the panel shows radians; clamping keeps acos defined when a
        // stored value lies past ±1. For example, a cosine of 0.5 reads as about 1.047.
        float ConeAngle(float cosine)
        {
            return std::acos(std::clamp(cosine, -1.0f, 1.0f));
        }
    }

    float SpotLightEditor::Inner() const { return ConeAngle(light->CosFalloffStart); }
    float SpotLightEditor::Outer() const { return ConeAngle(light->CosTotalWidth); }

    void SpotLightEditor::SetInner(float v)
    {
        // The radian value is stored as its cosine: 0 gives 1, and 1 radian gives about 0.540.
        light->CosFalloffStart = std::cos(v);
        OnPropertyChanged(QStringLiteral("Inner"));
    }

    void SpotLightEditor::SetOuter(float v)
    {
        light->CosTotalWidth = std::cos(v);
        OnPropertyChanged(QStringLiteral("Outer"));
    }

    QWidget* SpotLightEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("聚光："));
        b.Slider("Inner", 0, 1);
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("衰减："));
        b.Slider("Outer", 0, 1);
        b.EndRow();
        return b.Finish();
    }

    AreaLightEditor::AreaLightEditor(Viewers::SceneManager* manager, Scenes::AreaLight* light)
        : manager(manager), light(light)
    {
    }

    int AreaLightEditor::SampleNum() const { return light->SampleNum; }

    // The value is stored as given, with no range check.
    void AreaLightEditor::SetSampleNum(int v)
    {
        light->SampleNum = v;
        OnPropertyChanged(QStringLiteral("SampleNum"));
    }

    std::shared_ptr<TextureEditor> AreaLightEditor::IntensityTexture()
    {
        // A new slot editor on each call, keyed 0, viewing the current texture and holding this
        // editor through shared_from_this, so this editor is already owned by a shared_ptr.
        return std::make_shared<TextureEditor>(this, QStringLiteral("贴图"), 0, light->IntensityTexture.Get(),
                                               shared_from_this());
    }

    Ptr<Scenes::Texture<2>, 1> AreaLightEditor::SetChild(uintptr_t, const Ptr<Scenes::Texture<2>, 1>& texture)
    {
        // The texture the light now holds is returned, so the slot shows what was stored.
        light->IntensityTexture = texture;
        OnPropertyChanged(QStringLiteral("IntensityTexture"));
        return light->IntensityTexture;
    }

    QWidget* AreaLightEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("采样："));
        b.Text("SampleNum");
        b.EndRow();
        b.Slot(IntensityTexture());
        return b.Finish();
    }

    SkyboxCubeEditor::SkyboxCubeEditor(Viewers::SceneManager* manager, Scenes::SkyboxCube* sky)
        : manager(manager), sky(sky)
    {
    }

    int SkyboxCubeEditor::SampleNum() const { return sky->SampleNum; }

    void SkyboxCubeEditor::SetSampleNum(int v)
    {
        sky->SampleNum = v;
        OnPropertyChanged(QStringLiteral("SampleNum"));
    }

    const TextureEditorList& SkyboxCubeEditor::Textures()
    {
        // Built once; the six face slots are then reused, so SetChild can update their views.
        if (textures.isEmpty())
        {
            static const char* const names[] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
            for (int i = 0; i < 6; i++)
                textures.append(std::make_shared<TextureEditor>(this, QString::fromLatin1(names[i]),
                                                                static_cast<uintptr_t>(i), sky->Faces[i].Get()));
        }
        return textures;
    }

    Ptr<Scenes::Texture<2>, 1> SkyboxCubeEditor::SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture)
    {
        // Face keys run from 0 to 5; any other key changes nothing and hands the texture back.
        if (identity >= 6)
            return texture;
        sky->Faces[identity] = texture;
        // Slot views are updated only once Textures has built them; the face itself is stored
        // either way.
        if (identity < static_cast<uintptr_t>(textures.size()))
            textures[static_cast<int>(identity)]->SetTextureView(texture.Get());
        // The preview resource for this sky is rebuilt after every face change.
        RebuildPreviewResource(manager, 1, sky);
        return texture;
    }

    void SkyboxCubeEditor::NotifyTextureChanged()
    {
        RebuildPreviewResource(manager, 1, sky);
    }

    QWidget* SkyboxCubeEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("采样："));
        b.Text("SampleNum");
        b.EndRow();
        for (const std::shared_ptr<TextureEditor>& slot : Textures())
            b.Slot(slot);
        return b.Finish();
    }

    SkyboxSphereEditor::SkyboxSphereEditor(Viewers::SceneManager* manager, Scenes::SkyboxSphere* sky)
        : manager(manager), sky(sky)
    {
    }

    int SkyboxSphereEditor::SampleNum() const { return sky->SampleNum; }

    void SkyboxSphereEditor::SetSampleNum(int v)
    {
        sky->SampleNum = v;
        OnPropertyChanged(QStringLiteral("SampleNum"));
    }

    std::shared_ptr<TextureEditor> SkyboxSphereEditor::RadianceMap()
    {
        return std::make_shared<TextureEditor>(this, QStringLiteral("贴图"), 0, sky->GetRadianceMap().Get(),
                                               shared_from_this());
    }

    Ptr<Scenes::Texture<2>, 1> SkyboxSphereEditor::SetChild(uintptr_t, const Ptr<Scenes::Texture<2>, 1>& texture)
    {
        // The returned map is the one the sky holds after the set, read back rather than the
        // argument.
        sky->SetRadianceMap(texture);
        RebuildPreviewResource(manager, 1, sky);
        OnPropertyChanged(QStringLiteral("RadianceMap"));
        return sky->GetRadianceMap();
    }

    void SkyboxSphereEditor::NotifyTextureChanged()
    {
        // The sky's mean radiance follows a computed map's content; an image map's content never
        // changes here, and rebuilding its distribution would only cost time.
        Ptr<Scenes::Texture<2>, 1> map = sky->GetRadianceMap();
        // Setting a computed map again makes the sky recompute from that map's current content.
        if (map && !dynamic_cast<Scenes::ImageTexture*>(map.Get()))
            sky->SetRadianceMap(map);
        RebuildPreviewResource(manager, 1, sky);
    }

    QWidget* SkyboxSphereEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("采样："));
        b.Text("SampleNum");
        b.EndRow();
        b.Slot(RadianceMap());
        return b.Finish();
    }
}
