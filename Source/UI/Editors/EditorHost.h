#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <QSizeF>
#include <QString>
#include "Core/MessageLevel.h"
#include "Core/Ptr.h"
#include "Scenes/Textures/Texture.h"

class QObject;
class QVariant;
class QWidget;

namespace Olvren::Scenes
{
    class Camera;
    class Image;
    class Model;
    class TransformObject;
    class Volume;
}
namespace Olvren::Viewers
{
    class SceneManager;
    class Viewer;
}
namespace Olvren::Renderers
{
    class Renderer;
}

namespace Olvren::UI
{
    class CameraPreview;
    class ImageDecoder;
    class TransformObjectItem;

    enum class ViewerStatus : int32_t
    {
        Normal = 0,
        Rendering = 1,
        EndRendering = 2,
    };

    // What editors, hierarchy commands and viewport navigation read and change on the scene viewer
    // and the main window. The application installs one; tests install a stub that answers the
    // dialogs themselves.
    class EditorHost
    {
    public:
        EditorHost();
        virtual ~EditorHost();
        static EditorHost* Current();
        static void SetCurrent(EditorHost* host);

        virtual ViewerStatus GetStatus() const = 0;
        // A file is being loaded (a model, or an image for a texture slot: IsDecoding).
        virtual bool IsBusy() const = 0;
        virtual Viewers::SceneManager* GetSceneManager() const = 0;
        virtual Viewers::Viewer* GetViewer() const = 0;
        virtual Scenes::TransformObject* GetSelected() const = 0;
        virtual void SetSelected(Scenes::TransformObject* object) = 0;
        // The viewport camera and its node, which is never part of the scene.
        virtual Scenes::Camera* GetCamera() const = 0;
        virtual Scenes::TransformObject* GetCameraObject() const = 0;
        virtual Renderers::Renderer* GetRenderer() const = 0;
        // Takes the renderer and deletes the previous one.
        virtual void SetRenderer(Renderers::Renderer* renderer) = 0;
        virtual QSizeF GetImageSize() = 0;
        virtual void SetImageSize(const QSizeF& size) = 0;
        virtual void RaiseSelectedPropertyChanged() = 0;
        virtual void AdjustCamera(Scenes::TransformObject* object) = 0;
        // Loads a file; with a parent item the loaded tree goes under that item's object.
        virtual void Open(const QString& path, TransformObjectItem* parent) = 0;

        // Yes/No question captioned "提示"; true for Yes.
        virtual bool Ask(const QString& text);
        // A plain message with an OK button.
        virtual void Inform(const QString& text, const QString& caption = QString());
        virtual void ShowError(const QString& text, const QString& caption);
        // The chosen path, or empty when cancelled.
        virtual QString ChooseOpenFile(const QString& filter);
        // The open-file filter of the model formats the program loads; empty here (every file).
        virtual QString ModelFilter() const { return QString(); }
        // The formula dialogs; null when cancelled.
        virtual Ptr<Scenes::Model, 1> ShowFunctionModelDialog();
        virtual Ptr<Scenes::Volume, 1> ShowFunctionVolumeDialog();
        virtual Ptr<Scenes::Texture<2>, 1> ShowFunctionTextureDialog();
        virtual QWidget* DialogOwner();
        // Adds a line to the program's log; nothing here.
        virtual void AppendLog(MessageLevel level, const QString& source, const QString& text);

        // Images chosen for texture slots are decoded off the interface thread, one at a time, and
        // the slot keeps its texture until the new image is in. LoadTexture decodes the image file at
        // path and hands it to assign on this thread; a refused image is shown with the Texture
        // command's messages (an error that assign raises too), a cancelled one only logged. False
        // while another image decodes. Nothing may remove the slot's owner meanwhile: count a
        // decode in IsBusy.
        bool LoadTexture(const QString& path, std::function<void(const Ptr<Scenes::Image, 1>&)> assign);
        bool IsDecoding() const;
        // The decode ends at once; the slot keeps its texture.
        void CancelDecode();
        // Cancels the decode and waits for its thread; assign never runs.
        void StopDecoding();

        // The routed commands of the texture-slot buttons. source carries in its "tag" property the
        // name of a property of parameter whose value is a TextureImage. Texture (enabled while no
        // file loads) asks for an image file and assigns its image; ClearTexture (enabled while that
        // property holds a texture) empties it. Errors are shown, not raised.
        bool CanTexture(const QObject* source, const QObject* parameter) const;
        void TextureCommand(const QObject* source, QObject* parameter);
        bool CanClearTexture(const QObject* source, const QObject* parameter) const;
        void ClearTextureCommand(const QObject* source, QObject* parameter);
        // The routed Select command: parameter holds a pointer to a scene object (void*), which
        // becomes the selection; enabled when the pointer is not null.
        static bool CanSelect(const QVariant& parameter);
        void SelectCommand(const QVariant& parameter);

        // The second viewer that shows the view through a camera being edited; made on first use.
        CameraPreview& GetCameraPreview();
        // The camera preview when it has been made, else null.
        CameraPreview* PeekCameraPreview() const { return cameraPreview.get(); }
        // Lets go of the second viewer; call before the scene manager is deleted.
        void ReleaseCameraPreview();
        // Clears the camera preview when its camera is no longer in the scene (after a delete, a
        // reset or a file replacing the scene).
        void ForgetCameraOutsideScene();
        // Call on every tick before the scene manager's Update: a camera that was freed (with its
        // node) is forgotten before the second viewer would read it.
        void BeforeFrame();

    protected:
        // A texture's decode started or ended.
        virtual void DecodingChanged() {}

    private:
        std::unique_ptr<CameraPreview> cameraPreview;
        std::unique_ptr<ImageDecoder> decoder;
    };
}
