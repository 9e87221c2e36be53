/*
 * Borrows a second Viewer from the scene manager, acts as its present target, and copies each
 * presented RGBA frame into a QImage. CameraPreviewView labels show that image. The count of live
 * views decides the drawing size: SetCamera sizes the viewer at 200 x 150 only while a camera is
 * set and at least one view exists, and at 1 x 1 otherwise. The watch pointer lets
 * ForgetDeadCamera notice that the camera's component has gone.
 */
#include "UI/Editors/CameraPreview.h"
#include <cstring>
#include <QLabel>
#include <QPointer>
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI
{
    namespace
    {
        // Shows the preview's frames; counts itself as a view while it exists.
        class CameraPreviewView : public QLabel
        {
        public:
            CameraPreviewView(CameraPreview* preview, QWidget* parent) : QLabel(parent), preview(preview)
            {
                setFixedSize(CameraPreview::Width, CameraPreview::Height);
                setAlignment(Qt::AlignCenter);
                setStyleSheet(QStringLiteral("background:#202020"));
                // Connected with the label as context, so the connection ends when the label is
                // destroyed.
                connect(preview, &CameraPreview::FrameChanged, this, [this] { Show(); });
                Show();
            }

            void Show()
            {
                // The QPointer is null once the preview is gone, and then the label keeps whatever
                // it last showed.
                if (!preview)
                    return;
                const QImage& frame = preview->Frame();
                if (frame.isNull())
                    clear();
                else
                    setPixmap(QPixmap::fromImage(frame));
            }

        private:
            QPointer<CameraPreview> preview;
        };
    }

    CameraPreview::CameraPreview(Viewers::SceneManager* manager)
    {
        if (manager)
        {
            // AddViewer may give no viewer, so every later use checks for one.
            viewer = manager->AddViewer();
            if (viewer)
            {
                viewer->SetWindow(this);
                // Starts at a single pixel until a camera and a view exist.
                viewer->Resize(1, 1);
            }
        }
    }

    CameraPreview::~CameraPreview()
    {
        if (viewer)
        {
            // The camera is detached before the viewer is destroyed.
            viewer->SetCamera(nullptr);
            viewer->Destroy();
        }
    }

    void CameraPreview::SetCamera(Scenes::Camera* value)
    {
        if (value != camera)
        {
            // Rebuilt only when the camera changes. It copies the owner's component pointer whose
            // target is this camera, and stays empty if none matches.
            watch = Ptr<Scenes::Component, 0>();
            if (Scenes::TransformObject* owner = value ? value->GetTransformObject() : nullptr)
                for (int32_t i = 0; i < owner->ComponentCount(); i++)
                    if (owner->GetComponent(i).Get() == value)
                        watch = Ptr<Scenes::Component, 0>(owner->GetComponent(i));
        }
        // Also reached with the same camera from ViewCountChanged, just to apply the size again.
        camera = value;
        if (viewer)
        {
            viewer->SetCamera(value);
            // Without a camera or anyone watching, the second viewer draws a single pixel.
            if (value && views > 0)
                viewer->Resize(Width, Height);
            else
                viewer->Resize(1, 1);
        }
        // Clearing the camera blanks the frame once, and emits only if there was a frame to blank.
        if (!value && !frame.isNull())
        {
            frame = QImage();
            emit FrameChanged();
        }
    }

    void CameraPreview::ForgetDeadCamera()
    {
        // This only applies when the camera was found among its owner's components and that
        // pointer now yields nothing.
        if (camera && watch.HasCounter() && !watch.Get())
            Clear();
    }

    void CameraPreview::ViewCountChanged(int delta)
    {
        views += delta;
        // Calling SetCamera again applies the new count to the viewer's size.
        SetCamera(camera);
    }

    QWidget* CameraPreview::CreateView(QWidget* parent)
    {
        auto* view = new CameraPreviewView(this, parent);
        ViewCountChanged(1);
        QPointer<CameraPreview> self(this);
        // Each destroyed view gives its count back, so the viewer drops to 1 x 1 after the last
        // one closes.
        connect(view, &QObject::destroyed, this, [self] {
            if (self)
                self->ViewCountChanged(-1);
        });
        return view;
    }

    void CameraPreview::Present(const uint8_t* rgba, int width, int height, size_t rowBytes)
    {
        // Frames from the 1 x 1 size are ignored, so the last full frame stays on screen.
        if (!camera || views <= 0 || !rgba || width <= 1 || height <= 1)
            return;
        // The image is reallocated only when the size changes. For example, at 200 x 150 each
        // frame reuses the same buffer.
        if (frame.width() != width || frame.height() != height)
            frame = QImage(width, height, QImage::Format_RGBA8888);
        for (int y = 0; y < height; y++)
            std::memcpy(frame.scanLine(y), rgba + static_cast<size_t>(y) * rowBytes, static_cast<size_t>(width) * 4);
        emit FrameChanged();
    }
}
