#pragma once
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include "Core/Math/Vector.h"

class QWidget;

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::UI
{
    class EditorHost;

    // The viewport as 3-D input: right drag turns the camera, middle drag pans, the wheel moves along
    // the view; left click picks. With Shift alone, left drag moves, right drag rotates and the wheel
    // scales the selection, limited to one axis while X, Y or Z is held. Only in the Normal status.
    // Points are in device pixels of the viewport.
    class ViewportNavigation : public QObject
    {
        Q_OBJECT
    public:
        enum Button
        {
            Left = 0,
            Middle = 1,
            Right = 2,
        };
        static constexpr float TurnRate = 1.0f / 128.0f;
        static constexpr float WheelFactor = 0.001f;

        explicit ViewportNavigation(EditorHost& host, QObject* parent = nullptr);
        // Takes mouse, wheel, key and focus events of widget (positions scaled to device pixels).
        void Attach(QWidget* widget);

        // The viewport's size, in the same units as the points.
        void SetControlSize(const QSizeF& size) { controlSize = size; }
        void SetModifiers(Qt::KeyboardModifiers value) { modifiers = value; }
        void KeyPress(int key);
        void KeyRelease(int key);
        // Axis keys held when the focus left are forgotten (their releases go elsewhere).
        void FocusOut();

        void MouseDown(int button, const QPointF& p);
        void MouseUp(int button, const QPointF& p);
        void MouseMove(int button, const QPointF& p);
        void Wheel(int delta);
        // Rotates object about the held axis by the drag from p0 to p1.
        void Rotation(Scenes::TransformObject* object, const QPointF& p0, const QPointF& p1);

        // -1 none, else 0, 1, 2 for X, Y, Z (tested in that order).
        int HeldAxis() const;
        bool IsShift() const;
        bool IsMouseDown() const { return mousedown; }

    signals:
        // A right click without movement.
        void ContextMenuRequested(const QPointF& p);

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        Math::Vector ProjectionDelta(const QPointF& a, const QPointF& b) const;
        float SceneSize() const;
        EditorHost& host;
        QSizeF controlSize{1, 1};
        Qt::KeyboardModifiers modifiers;
        bool axisHeld[3] = {false, false, false};
        bool mousedown = false;
        QPointF LStartPoint, MStartPoint, RStartPoint;
        QPointF LLastPoint, MLastPoint, RLastPoint;
    };
}
