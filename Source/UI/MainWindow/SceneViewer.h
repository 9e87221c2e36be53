#pragma once

#include <QSizeF>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "UI/Editors/EditorHost.h"
#include "UI/MainWindow/HwndViewer.h"

namespace Olvren::Scenes
{
    class Camera;
    class Image;
    class TransformObject;
}

namespace Olvren::Renderers
{
    class Renderer;
}

namespace Olvren::Viewers
{
    class SceneManager;
}

namespace Olvren::UI
{
    // The main preview: the viewport camera (on a node of its own, outside the scene), the selection, the
    // offline renderer and its result image, and the status that tells whether a render runs or its result
    // is on display. Interface thread only, except the render worker, which reads the scene and writes the
    // result image while the status is Rendering and reports back by a queued call.
    class SceneViewer : public HwndViewer
    {
        Q_OBJECT

    public:
        // The host owns the viewer; a path tracer with its defaults is the first renderer.
        explicit SceneViewer(Viewers::Viewer* viewer, QWidget* parent = nullptr);
        // Cancels a running render and waits for its worker before anything it uses goes away.
        ~SceneViewer() override;

        Viewers::SceneManager* GetManager() const;

        ViewerStatus GetStatus() const noexcept { return status; }
        void SetStatus(ViewerStatus value);

        Scenes::TransformObject* GetSelected() const;
        void SetSelected(Scenes::TransformObject* object);

        // The result image on display (or filling), null when none.
        Scenes::Image* GetImage() const noexcept { return image.get(); }

        // The size to render; a side not above 0 means the viewport's.
        QSizeF GetImageSize();
        void SetImageSize(const QSizeF& value);

        Renderers::Renderer* GetRenderer() const noexcept { return render.get(); }
        // Takes the renderer and deletes the previous one; refused (the renderer is deleted) while a
        // render runs, since the worker still uses the old one.
        void SetRenderer(Renderers::Renderer* renderer);

        Scenes::Camera* GetCamera() const noexcept { return camera; }
        Scenes::TransformObject* GetCameraObject() const noexcept { return cameraTransform.Get(); }
        // The viewport keeps its own camera.
        void SetCurrentCamera(Scenes::Camera*) override {}

        // An empty root named "Root", no selection, the camera at (0, 0, 1) looking at the origin.
        void Reset();
        // Frames the object with the viewport camera, keeping the camera's orientation.
        void AdjustCamera(Scenes::TransformObject* object);
        // Allocates the result image (raises when it cannot, changing nothing) and starts the worker.
        void StartRender();
        void CancelRender();
        // Navigation moved, turned or scaled the selection.
        void NotifySelectedTransformChanged() { emit SelectedPropertyChanged(); }

        // Places the viewport camera at eye looking along forward.
        void PlaceCamera(const Math::Vector& eye, const Math::Vector& forward, const Math::Vector& up);

    signals:
        void StatusChanged();
        void SelectedChanged();
        void SelectedPropertyChanged();
        void SceneChanged();
        void ImageSizeChanged();
        void StartRendering();
        // result: 0 finished, 1 cancelled, 2 another render was running, 3 failed.
        void StopRendering(int result, double seconds);

    private:
        void EndRender(int result, double seconds);
        void DropImage();
        void JoinWorker();

        std::unique_ptr<Renderers::Renderer> render;
        Ptr<Scenes::TransformObject, 1> cameraTransform;
        Scenes::Camera* camera = nullptr;
        std::unique_ptr<Scenes::Image> image;
        QSizeF size;
        ViewerStatus status = ViewerStatus::Normal;
        std::thread worker;
        // A renderer clears its cancel flag when its Render begins, so a cancel issued before the worker got
        // there would be lost: it is repeated until the worker reports.
        QTimer cancelRepeat;
        std::mutex workerLock;
        std::condition_variable workerDoneSignal;
        bool workerDone = true;
    };
}
