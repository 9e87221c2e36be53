#pragma once

#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include "Viewers/PresentTarget.h"

namespace Olvren::Scenes
{
    class Camera;
}

namespace Olvren::Viewers
{
    class Viewer;
}

namespace Olvren::UI
{
    // One screen-space effect of a viewer; every read goes to the viewer.
    class Effect
    {
    public:
        Effect(Viewers::Viewer* viewer, int index) noexcept : viewer(viewer), index(index) {}

        QString Name() const;
        bool Enable() const;
        void SetEnable(bool enabled) const;
        int Index() const noexcept { return index; }

    private:
        Viewers::Viewer* viewer;
        int index;
    };

    // Hosts the preview: owns one viewer, receives its finished frames and shows them, and
    // reports its size in device pixels. Interface thread only: the viewer presents from the
    // scene manager's update, which runs there.
    class HwndViewer : public QWidget, public Viewers::PresentTarget
    {
        Q_OBJECT

    public:
        explicit HwndViewer(Viewers::Viewer* viewer, QWidget* parent = nullptr);
        ~HwndViewer() override;

        Viewers::Viewer* Viewer() const noexcept { return viewer; }
        // For a scene manager deleted before this widget: it deleted the viewer already, so the
        // widget must neither use nor destroy it afterwards.
        void ForgetViewer() noexcept { viewer = nullptr; }

        Scenes::Camera* CurrentCamera() const;
        virtual void SetCurrentCamera(Scenes::Camera* camera);

        // One entry per effect name the viewer reports, made afresh on every call.
        QList<Effect> Effects() const;

        // The widget's size in device pixels, each side at least 1.
        QSize DeviceSize() const;
        // A point in widget coordinates in device pixels.
        QPoint DevicePosition(const QPointF& logical) const;

        // The last frame presented (null before the first one).
        const QImage& Frame() const noexcept { return frame; }

        void Present(const uint8_t* rgba, int width, int height, size_t rowBytes) override;

    signals:
        void PropertyChanged(const QString& name);

    protected:
        void OnPropertyChanged(const QString& name) { emit PropertyChanged(name); }

        void paintEvent(QPaintEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;
        void showEvent(QShowEvent* event) override;
        bool event(QEvent* event) override;

    private:
        void ReportSize();

        Viewers::Viewer* viewer;
        QImage frame;
        QSize reportedSize;
    };
}
