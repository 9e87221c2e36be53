#pragma once
#include <QImage>
#include <QObject>
#include "Core/Ptr.h"
#include "Viewers/PresentTarget.h"

class QWidget;

namespace Olvren::Scenes
{
    class Camera;
    class Component;
}
namespace Olvren::Viewers
{
    class SceneManager;
    class Viewer;
}

namespace Olvren::UI
{
    // A second viewer of the scene that draws the view through one camera into an image, shown by
    // the camera panel. It draws at full size only while a view of it exists.
    class CameraPreview : public QObject, public Viewers::PresentTarget
    {
        Q_OBJECT
    public:
        static constexpr int Width = 200;
        static constexpr int Height = 150;
        explicit CameraPreview(Viewers::SceneManager* manager);
        ~CameraPreview() override;
        Scenes::Camera* Camera() const { return camera; }
        void SetCamera(Scenes::Camera* value);
        // Forgets the camera; the view turns blank.
        void Clear() { SetCamera(nullptr); }
        // Forgets a camera that no longer exists; call before the scene manager draws.
        void ForgetDeadCamera();
        // A 200 x 150 widget that shows the frames.
        QWidget* CreateView(QWidget* parent);
        const QImage& Frame() const { return frame; }
        Viewers::Viewer* Viewer() const { return viewer; }
        void Present(const uint8_t* rgba, int width, int height, size_t rowBytes) override;

    signals:
        void FrameChanged();

    private:
        void ViewCountChanged(int delta);
        Viewers::Viewer* viewer = nullptr;
        Scenes::Camera* camera = nullptr;
        // Observes the camera through its node's owning pointer, so its end is seen.
        Ptr<Scenes::Component, 0> watch;
        QImage frame;
        int views = 0;
    };
}
