/*
 * Shows a viewer's frames in a widget. The viewer pushes finished RGBA frames through Present,
 * which copies them into a QImage drawn on paint. The widget tells the viewer its size in device
 * pixels whenever that size changes through a resize, a show or a screen change. Effect gives
 * indexed access to the viewer's screen-space effects without caching anything.
 */
#include "UI/MainWindow/HwndViewer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>
#include <QResizeEvent>

#include "UI/QtString.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI
{
    QString Effect::Name() const
    {
        const Collections::Array<String> names = viewer->GetEffectNames();
        // An index outside the current names gives an empty name rather than reading past the
        // array.
        if (index < 0 || index >= names.Count())
            return QString();
        return ToQString(names[index]);
    }

    bool Effect::Enable() const
    {
        return viewer->IsEffectEnabled(index);
    }

    void Effect::SetEnable(bool enabled) const
    {
        viewer->SetEffectEnabled(index, enabled);
    }

    HwndViewer::HwndViewer(Viewers::Viewer* viewer, QWidget* parent) : QWidget(parent), viewer(viewer)
    {
        // Paint fills every pixel itself, so Qt can skip erasing the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // The input method stays off over the preview: keys are navigation, not text.
        setAttribute(Qt::WA_InputMethodEnabled, false);
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setCursor(Qt::ArrowCursor);
        setMinimumSize(1, 1);
        // A viewer that refuses this window leaves the widget hidden, and ReportSize then never
        // resizes it.
        if (viewer && !viewer->SetWindow(this))
            setVisible(false);
    }

    HwndViewer::~HwndViewer()
    {
        if (viewer)
        {
            // Detached from the window before being destroyed; after ForgetViewer the pointer is
            // null and this block is skipped.
            viewer->SetWindow(nullptr);
            viewer->Destroy();
        }
    }

    Scenes::Camera* HwndViewer::CurrentCamera() const
    {
        return viewer ? viewer->GetCamera() : nullptr;
    }

    void HwndViewer::SetCurrentCamera(Scenes::Camera* camera)
    {
        if (!viewer || viewer->GetCamera() == camera)
            return;
        viewer->SetCamera(camera);
        OnPropertyChanged(QStringLiteral("CurrentCamera"));
    }

    QList<Effect> HwndViewer::Effects() const
    {
        QList<Effect> effects;
        if (!viewer)
            return effects;
        const int count = viewer->GetEffectNames().Count();
        for (int i = 0; i < count; ++i)
            effects.append(Effect(viewer, i));
        return effects;
    }

    QSize HwndViewer::DeviceSize() const
    {
        const qreal ratio = devicePixelRatioF();
        // E.g. 101 logical pixels at ratio 1.5 are 151.5, rounded to 152; a zero-sized widget
        // still reports 1.
        const int w = static_cast<int>(std::lround(width() * ratio));
        const int h = static_cast<int>(std::lround(height() * ratio));
        return QSize(std::max(1, w), std::max(1, h));
    }

    QPoint HwndViewer::DevicePosition(const QPointF& logical) const
    {
        const qreal ratio = devicePixelRatioF();
        // Floor, not round: 10.5 at ratio 1.5 is 15.75 and lands in device pixel 15, the one that
        // contains it.
        return QPoint(static_cast<int>(std::floor(logical.x() * ratio)), static_cast<int>(std::floor(logical.y() * ratio)));
    }

    void HwndViewer::Present(const uint8_t* rgba, int width, int height, size_t rowBytes)
    {
        // Rows may be padded, but each must hold at least width four-byte pixels; otherwise the
        // frame is dropped.
        if (!rgba || width <= 0 || height <= 0 || rowBytes / 4 < static_cast<size_t>(width))
            return;
        // The image is reallocated only when the frame size changes; same-size frames reuse it.
        if (frame.width() != width || frame.height() != height)
            frame = QImage(width, height, QImage::Format_RGBX8888);
        if (frame.isNull())
            return;
        const size_t lineBytes = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
        {
            uint8_t* line = frame.scanLine(y);
            std::memcpy(line, rgba + rowBytes * static_cast<size_t>(y), lineBytes);
            // The fourth byte of each pixel is forced to 255 as RGBX expects; for width 3 that is
            // bytes 3, 7 and 11.
            for (size_t x = 3; x < lineBytes; x += 4)
                line[x] = 255;
        }
        // Schedules a repaint rather than painting now.
        update();
    }

    void HwndViewer::paintEvent(QPaintEvent*)
    {
        QPainter painter(this);
        // Black until the first frame arrives.
        if (frame.isNull())
        {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        // The frame has the widget's size in device pixels, so this copies it pixel for pixel.
        painter.drawImage(QRectF(rect()), frame);
    }

    void HwndViewer::ReportSize()
    {
        if (!viewer || !isVisible())
            return;
        const QSize size = DeviceSize();
        // reportedSize starts invalid, so the first visible call always reports; after that, equal
        // sizes are skipped.
        if (size == reportedSize)
            return;
        reportedSize = size;
        viewer->Resize(size.width(), size.height());
    }

    void HwndViewer::resizeEvent(QResizeEvent* event)
    {
        QWidget::resizeEvent(event);
        ReportSize();
    }

    void HwndViewer::showEvent(QShowEvent* event)
    {
        QWidget::showEvent(event);
        ReportSize();
    }

    bool HwndViewer::event(QEvent* event)
    {
        // The base handler runs first, so the widget already belongs to the new screen when the
        // ratio is read.
        const bool result = QWidget::event(event);
        // Moving to a screen with another pixel ratio changes the device size, not the widget's.
        if (event->type() == QEvent::ScreenChangeInternal)
            ReportSize();
        return result;
    }
}
