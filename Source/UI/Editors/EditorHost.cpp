/*
 * Implements the dialog and camera-preview parts of the editor host. A single process-wide current
 * host is kept in a file-local pointer. The dialog helpers route to the shared Dialogs object with
 * no owner window, and the formula dialogs run modally and return what they built. The camera
 * preview is made on first request with the host's scene manager. BeforeFrame clears freed cameras
 * from it on each tick, and ForgetCameraOutsideScene clears a camera that left the scene by
 * searching the scene tree for its address. Destroying a host stops any image decode and unsets it
 * as current if it was.
 */
#include "UI/Editors/EditorHost.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Media/Volume.h"
#include "UI/Editors/CameraPreview.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/Formulas/Function.h"
#include "UI/Formulas/FunctionTextureWindow.h"
#include "UI/Formulas/FunctionVolume.h"
#include "UI/Windows/Dialogs.h"
#include "Viewers/SceneManager.h"

namespace Olvren::UI
{
    namespace
    {
        // The host returned by Current; only SetCurrent and the destructor of that same host
        // change it.
        EditorHost* current = nullptr;

        // Depth-first search of node's own components, then of every descendant, comparing
        // addresses only; a null node holds nothing.
        bool HoldsComponent(const Scenes::TransformObject* node, const void* component)
        {
            if (!node)
                return false;
            for (int32_t i = 0; i < node->ComponentCount(); i++)
                if (node->GetComponent(i).Get() == component)
                    return true;
            for (int32_t i = 0; i < node->ChildCount(); i++)
                if (HoldsComponent(node->GetChild(i).Get(), component))
                    return true;
            return false;
        }
    }

    EditorHost::EditorHost() = default;

    EditorHost::~EditorHost()
    {
        // The decode's finish callback captures this host, so the decode is stopped and its
        // callback dropped before the host is gone.
        StopDecoding();
        // Only the current host clears the pointer, so destroying any other host leaves the
        // current one in place.
        if (current == this)
            current = nullptr;
    }

    EditorHost* EditorHost::Current()
    {
        return current;
    }

    void EditorHost::SetCurrent(EditorHost* host)
    {
        current = host;
    }

    bool EditorHost::Ask(const QString& text)
    {
        return Dialogs::Current().Show(DialogOwner(), text, QStringLiteral("提示"), QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::Question) == QMessageBox::Yes;
    }

    void EditorHost::Inform(const QString& text, const QString& caption)
    {
        Dialogs::Current().Show(DialogOwner(), text, caption, QMessageBox::Ok, QMessageBox::NoIcon);
    }

    void EditorHost::ShowError(const QString& text, const QString& caption)
    {
        Dialogs::Current().Show(DialogOwner(), text, caption, QMessageBox::Ok, QMessageBox::Critical);
    }

    QString EditorHost::ChooseOpenFile(const QString& filter)
    {
        // An empty filter falls back to a single entry that matches every file.
        return Dialogs::Current().OpenFile(DialogOwner(), filter.isEmpty() ? QStringLiteral("所有文件|*.*") : filter);
    }

    Ptr<Scenes::Model, 1> EditorHost::ShowFunctionModelDialog()
    {
        Function dialog;
        return dialog.ShowDialog(DialogOwner());
    }

    Ptr<Scenes::Volume, 1> EditorHost::ShowFunctionVolumeDialog()
    {
        FunctionVolume dialog;
        return dialog.ShowDialog(DialogOwner());
    }

    Ptr<Scenes::Texture<2>, 1> EditorHost::ShowFunctionTextureDialog()
    {
        FunctionTextureWindow dialog;
        return Ptr<Scenes::Texture<2>, 1>(dialog.CreateFunctionTexture2D(DialogOwner()));
    }

    QWidget* EditorHost::DialogOwner()
    {
        return nullptr;
    }

    void EditorHost::AppendLog(MessageLevel, const QString&, const QString&)
    {
    }

    CameraPreview& EditorHost::GetCameraPreview()
    {
        // Built once, with whatever scene manager the host reports at that moment; later calls
        // return the same preview.
        if (!cameraPreview)
            cameraPreview = std::make_unique<CameraPreview>(GetSceneManager());
        return *cameraPreview;
    }

    void EditorHost::ReleaseCameraPreview()
    {
        cameraPreview.reset();
    }

    void EditorHost::BeforeFrame()
    {
        if (cameraPreview)
            cameraPreview->ForgetDeadCamera();
    }

    void EditorHost::ForgetCameraOutsideScene()
    {
        if (!cameraPreview || !cameraPreview->Camera())
            return;
        const Scenes::Camera* camera = cameraPreview->Camera();
        // The viewport camera is never part of the scene tree, so it is kept without a search.
        if (camera == GetCamera())
            return;
        Viewers::SceneManager* manager = GetSceneManager();
        const Scenes::Scene* scene = manager ? manager->GetScene().Get() : nullptr;
        // Pointers are only compared here: the camera may already be gone.
        if (!scene || !HoldsComponent(scene->root.Get(), camera))
            cameraPreview->Clear();
    }
}
