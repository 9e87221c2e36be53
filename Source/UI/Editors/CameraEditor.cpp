/*
 * Presents a camera's field of view, aperture and focus as properties for a PanelBuilder panel,
 * and ties the host's shared camera preview to this camera. Both setters write straight to the
 * camera and notify through OnPropertyChanged. CreatePanel points the preview at this camera and
 * appends its view when a host with a scene manager exists. OnRemove lets go of the preview only
 * if it still shows this camera.
 */
#include "UI/Editors/CameraEditor.h"
#include <cmath>
#include "Scenes/Graph/Camera.h"
#include "UI/Editors/CameraPreview.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/PanelBuilder.h"

namespace Olvren::UI
{
    CameraEditor::CameraEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                               Scenes::Camera* camera)
        : ComponentEditor(manager, std::move(item), camera), camera(camera)
    {
    }

    float CameraEditor::FieldOfView() const { return camera->FieldOfView; }
    float CameraEditor::Aperture() const { return camera->Aperture; }
    // Focus has only a getter, so the panel shows it without a way to write it back.
    float CameraEditor::Focus() const { return camera->Focus; }

    void CameraEditor::SetFieldOfView(float v)
    {
        // Rejects NaN and infinity, and skips equal values so no needless notification goes out.
        if (camera->FieldOfView == v || !std::isfinite(v))
            return;
        camera->FieldOfView = v;
        OnPropertyChanged(QStringLiteral("FieldOfView"));
    }

    void CameraEditor::SetAperture(float v)
    {
        if (camera->Aperture == v || !std::isfinite(v))
            return;
        camera->Aperture = v;
        OnPropertyChanged(QStringLiteral("Aperture"));
    }

    bool CameraEditor::OnRemove()
    {
        // Another camera's editor may have taken the preview since, so it is cleared only when it
        // still points here.
        if (EditorHost* host = EditorHost::Current())
            if (CameraPreview* preview = host->PeekCameraPreview(); preview && preview->Camera() == camera)
                preview->Clear();
        return true;
    }

    QWidget* CameraEditor::CreatePanel(QWidget* parent)
    {
        CameraPreview* preview = nullptr;
        // Without a host or scene manager, the panel is built with no preview row.
        if (EditorHost* host = EditorHost::Current(); host && host->GetSceneManager())
        {
            // Pointing the shared preview at this camera takes it away from whichever camera had
            // it before.
            preview = &host->GetCameraPreview();
            preview->SetCamera(camera);
        }
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("视野："));
        b.Slider("FieldOfView", 0.01, 3.1);
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("焦距："));
        b.Value("Focus");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("光圈："));
        b.Slider("Aperture", 1, 32);
        b.EndRow();
        // Only the three property rows are shown when there is no preview.
        if (preview)
        {
            b.BeginRow();
            b.Add(preview->CreateView(nullptr));
            b.Stretch();
            b.EndRow();
        }
        return b.Finish();
    }
}
