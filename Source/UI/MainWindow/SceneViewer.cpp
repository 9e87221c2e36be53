/*
 * Runs the preview viewport and the offline render. The interface thread drives everything through
 * the status: StartRender allocates the image, sets Rendering and starts a worker that renders
 * into it. The worker posts EndRender back, which joins it and moves to EndRendering or back to
 * Normal. CancelRender cancels a running render, repeated by a timer, or discards a shown result.
 * The worker and the destructor share workerDone under workerLock, so the destructor can wait for
 * it.
 */
#include "UI/MainWindow/SceneViewer.h"

#include <chrono>
#include <cmath>

#include "Core/Math/Matrix.h"
#include "Renderers/Framing.h"
#include "Renderers/PathTracing.h"
#include "Renderers/Renderer.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI
{
    SceneViewer::SceneViewer(Viewers::Viewer* viewer, QWidget* parent)
        : HwndViewer(viewer, parent), render(new Renderers::PathTracing()),
          cameraTransform(new Scenes::TransformObject())
    {
        // While a render runs, the cancel is sent again every 10 ms. Once the status leaves
        // Rendering, or there is no renderer, the timer stops itself.
        cancelRepeat.setInterval(10);
        connect(&cancelRepeat, &QTimer::timeout, this, [this]() {
            if (status == ViewerStatus::Rendering && render)
                render->Cancel();
            else
                cancelRepeat.stop();
        });
        // The camera hangs on cameraTransform, a node outside any scene; camera is a plain pointer
        // to that component.
        Ptr<Scenes::Camera, 1> component = cameraTransform->AddComponent<Scenes::Camera>();
        camera = component.Get();
        if (viewer)
            viewer->SetCamera(camera);
        Reset();
    }

    SceneViewer::~SceneViewer()
    {
        {
            // Sleeps between the repeated cancels; never spins.
            std::unique_lock<std::mutex> lock(workerLock);
            // wait_for releases the lock while it waits, so the worker can take it to set
            // workerDone and notify. The loop ends only once the flag is set.
            while (!workerDone)
            {
                if (render)
                    render->Cancel();
                workerDoneSignal.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        JoinWorker();
        // The Viewer stops pointing at the image and the camera before the image is destroyed.
        if (Viewers::Viewer* v = Viewer())
        {
            v->SetResultImage(nullptr);
            v->SetCamera(nullptr);
        }
        image.reset();
    }

    void SceneViewer::JoinWorker()
    {
        if (worker.joinable())
            worker.join();
    }

    Viewers::SceneManager* SceneViewer::GetManager() const { return Viewer() ? Viewer()->GetSceneManager() : nullptr; }

    void SceneViewer::SetStatus(ViewerStatus value)
    {
        if (status == value)
            return;
        status = value;
        OnPropertyChanged(QStringLiteral("Status"));
        emit StatusChanged();
    }

    Scenes::TransformObject* SceneViewer::GetSelected() const { return Viewer() ? Viewer()->GetSelected() : nullptr; }

    void SceneViewer::SetSelected(Scenes::TransformObject* object)
    {
        if (!Viewer() || Viewer()->GetSelected() == object)
            return;
        Viewer()->SetSelected(object);
        OnPropertyChanged(QStringLiteral("Selected"));
        emit SelectedChanged();
    }

    // A side not above 0 is filled from the viewport once and stored in size, so later calls
    // return the stored value.
    QSizeF SceneViewer::GetImageSize()
    {
        if ((size.width() <= 0 || size.height() <= 0) && Viewer())
            size = QSizeF(Viewer()->GetWidth(), Viewer()->GetHeight());
        return size;
    }

    void SceneViewer::SetImageSize(const QSizeF& value)
    {
        if (size == value)
            return;
        size = value;
        OnPropertyChanged(QStringLiteral("ImageSize"));
        emit ImageSizeChanged();
    }

    void SceneViewer::SetRenderer(Renderers::Renderer* renderer)
    {
        // Passing the current renderer again is a no-op that deletes nothing.
        if (renderer == render.get())
            return;
        if (status == ViewerStatus::Rendering)
        {
            delete renderer;
            return;
        }
        render.reset(renderer);
    }

    void SceneViewer::PlaceCamera(const Math::Vector& eye, const Math::Vector& forward, const Math::Vector& up)
    {
        // The look-at matrix maps the world into the camera's view, and its inverse places the
        // camera in the world.
        cameraTransform->transform = Math::Transform(Math::Matrix::CreateLookAt(eye, forward, up).Invert());
    }

    void SceneViewer::Reset()
    {
        if (Viewers::Viewer* v = Viewer())
            v->ClearSelection();
        SetSelected(nullptr);
        if (Viewers::SceneManager* manager = GetManager())
            if (manager->GetScene())
                manager->GetScene()->root = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject(String(u"Root")));
        PlaceCamera(Math::Vector::Forward, -Math::Vector::Forward, Math::Vector::Up);
    }

    void SceneViewer::AdjustCamera(Scenes::TransformObject* object)
    {
        if (!object)
            return;
        // Where the model is drawn: a skinned figure stands where its bones are, not where its bind box lies.
        Scenes::BoundingBox box = Scenes::DrawnBounds(*object);
        Math::Vector centre = (box.min + box.max) / 2;
        Math::Vector forward = cameraTransform->transform.TransformVector(Math::Vector::Forward);
        Math::Vector up = cameraTransform->transform.TransformVector(Math::Vector::Up);
        float aspect = 1.0f;
        if (Viewers::Viewer* v = Viewer(); v && v->GetWidth() > 0 && v->GetHeight() > 0)
            aspect = float(v->GetWidth()) / float(v->GetHeight());
        // Orientation stays: forward and up are read from the current camera, and only the eye
        // moves, back from the box centre by the framing distance. A viewport of no size frames at
        // aspect 1.
        auto d = static_cast<float>(Scenes::FramingDistance(box, forward, up, camera->FieldOfView, aspect));
        // A stray vertex past 1e38 or a broken one gives no finite eye; a camera placed there would keep
        // NaN in its frame, and every later framing inherits it through the camera's direction.
        const Math::Transform previous = cameraTransform->transform;
        PlaceCamera(centre - forward * d, forward, up);
        if (!cameraTransform->transform.ToMatrix().IsFinite())
            cameraTransform->transform = previous;
    }

    void SceneViewer::DropImage()
    {
        if (Viewers::Viewer* v = Viewer())
            v->SetResultImage(nullptr);
        image.reset();
    }

    void SceneViewer::StartRender()
    {
        if (status == ViewerStatus::Rendering || !render)
            return;
        // A side not above 0 takes the viewport's size, as in GetImageSize, and the result is
        // stored.
        QSizeF wanted = size;
        if (wanted.width() <= 0 && Viewer())
            wanted.setWidth(Viewer()->GetWidth());
        if (wanted.height() <= 0 && Viewer())
            wanted.setHeight(Viewer()->GetHeight());
        size = wanted;
        // Allocate first: an image the image code refuses (too large, empty) leaves everything as it was.
        std::unique_ptr<Scenes::Image> target(new Scenes::Image(static_cast<int32_t>(wanted.width()),
                                                                static_cast<int32_t>(wanted.height()),
                                                                render->UsesFloatImage() ? Scenes::PixelFormats::RGBF
                                                                                         : Scenes::PixelFormats::RGB,
                                                                false));
        // Before the old image goes, no earlier worker may still write to it. worker must also not
        // be joinable when it is reassigned, or std::terminate is called.
        JoinWorker();
        DropImage();
        image = std::move(target);
        if (Viewer())
            Viewer()->SetResultImage(image.get());
        SetStatus(ViewerStatus::Rendering);

        Viewers::SceneManager* manager = GetManager();
        Ptr<Scenes::Scene, 1> scene = manager ? manager->GetScene() : Ptr<Scenes::Scene, 1>();
        Renderers::Renderer* renderer = render.get();
        Scenes::Image* result = image.get();
        Scenes::Camera* lens = camera;
        // The worker owns nothing it reads: this viewer keeps the renderer, image and camera alive until it
        // has joined the worker, and posts to itself, so a late result is dropped with the viewer.
        workerDone = false;
        try
        {
            worker = std::thread([this, scene, renderer, result, lens]() {
                auto start = std::chrono::steady_clock::now();
                // Stays 3, which means failed, when Render throws.
                int code = 3;
                try
                {
                    code = renderer->Render(scene.Get(), result, lens);
                }
                catch (...)
                {
                }
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                QMetaObject::invokeMethod(this, [this, code, seconds]() { EndRender(code, seconds); }, Qt::QueuedConnection);
                // The flag is set last, under the lock, so the destructor's wait ends only once
                // the worker has nothing left to do but return.
                std::lock_guard<std::mutex> lock(workerLock);
                workerDone = true;
                workerDoneSignal.notify_all();
            });
        }
        catch (...)
        {
            // No thread was started, so the destructor must not wait for one. Status and image go
            // back before the exception is rethrown.
            workerDone = true;
            SetStatus(ViewerStatus::Normal);
            DropImage();
            throw;
        }
        emit StartRendering();
    }

    // Runs on the interface thread from the worker's post. A finished render (0) moves to
    // EndRendering only while the status is still Rendering. A cancel, a clash or a failure (1 to
    // 3) returns to Normal and drops the image.
    void SceneViewer::EndRender(int result, double seconds)
    {
        cancelRepeat.stop();
        JoinWorker();
        switch (result)
        {
        case 0:
            if (status == ViewerStatus::Rendering)
                SetStatus(ViewerStatus::EndRendering);
            break;
        case 1:
        case 2:
        case 3:
            SetStatus(ViewerStatus::Normal);
            DropImage();
            break;
        default:
            DropImage();
            break;
        }
        emit StopRendering(result, seconds);
    }

    void SceneViewer::CancelRender()
    {
        switch (status)
        {
        case ViewerStatus::Rendering:
            // render is not null here: StartRender needs one to set Rendering, and SetRenderer
            // refuses to replace it during a render.
            render->Cancel();
            cancelRepeat.start();
            break;
        case ViewerStatus::EndRendering:
            // Cancelling a result on display discards it and returns to Normal.
            SetStatus(ViewerStatus::Normal);
            DropImage();
            break;
        default:
            break;
        }
    }
}
