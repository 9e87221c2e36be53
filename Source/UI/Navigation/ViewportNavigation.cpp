/*
 * Turns mouse, wheel and key events from the viewport into camera moves and into edits of the
 * selected node. eventFilter records the widget size in device pixels and the current modifiers on
 * every event, then dispatches to the mouse, wheel and key handlers. The X, Y and Z keys fill
 * axisHeld, which HeldAxis reads to limit moves, turns and scales to one axis. Each drag keeps a
 * last point per button and moves by the step from it, so motion adds up across move events. A new
 * transform value replaces the old one only when it is finite, so a degenerate matrix leaves the
 * node unchanged.
 */
#include "UI/Navigation/ViewportNavigation.h"
#include <algorithm>
#include <cmath>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/TransformEditor.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI
{
    namespace
    {
        // Guards each new transform value: a NaN or an infinity from a degenerate matrix or a
        // division by zero length is rejected rather than stored.
        bool Finite(const Math::Vector& v)
        {
            return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        }

        bool Finite(const Math::Quaternion& q)
        {
            return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
        }

        float Length(const Math::Vector& v)
        {
            return std::sqrt(Math::dot(v, v));
        }
    }

    ViewportNavigation::ViewportNavigation(EditorHost& host, QObject* parent) : QObject(parent), host(host) {}

    // With several axis keys down the lowest wins: X and Z held gives 0.
    int ViewportNavigation::HeldAxis() const
    {
        for (int i = 0; i < 3; i++)
            if (axisHeld[i])
                return i;
        return -1;
    }

    bool ViewportNavigation::IsShift() const
    {
        // Shift must be the only one of the four modifiers: Shift+Ctrl is not Shift here, while
        // flags outside the mask, such as the keypad one, are ignored.
        return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
               Qt::ShiftModifier;
    }

    void ViewportNavigation::KeyPress(int key)
    {
        // Qt::Key_X, Key_Y and Key_Z are consecutive codes, so the index is 0, 1 or 2.
        if (key == Qt::Key_X || key == Qt::Key_Y || key == Qt::Key_Z)
            axisHeld[key - Qt::Key_X] = true;
    }

    void ViewportNavigation::KeyRelease(int key)
    {
        if (key == Qt::Key_X || key == Qt::Key_Y || key == Qt::Key_Z)
            axisHeld[key - Qt::Key_X] = false;
    }

    void ViewportNavigation::FocusOut()
    {
        axisHeld[0] = axisHeld[1] = axisHeld[2] = false;
        modifiers = Qt::NoModifier;
    }

    Math::Vector ViewportNavigation::ProjectionDelta(const QPointF& a, const QPointF& b) const
    {
        // Maps a pixel step to normalised device coordinates, where the viewport spans 2 units,
        // with y negated because screen y grows downward. For an 801-pixel-wide view, a 100-pixel
        // move right gives 2*100/800 = 0.25. The max with 1 keeps a zero-sized control from
        // dividing by zero.
        float w = static_cast<float>(std::max(controlSize.width() - 1, 1.0));
        float h = static_cast<float>(std::max(controlSize.height(), 1.0));
        return Math::Vector(static_cast<float>(2 * (b.x() - a.x())) / w, static_cast<float>(-2 * (b.y() - a.y())) / h, 0);
    }

    float ViewportNavigation::SceneSize() const
    {
        // The diagonal length of the scene bounds scales pans and wheel steps to the scene; it is
        // 0 with no manager or a non-finite length, and then those moves do nothing.
        Viewers::SceneManager* manager = host.GetSceneManager();
        if (!manager)
            return 0;
        float size = Length(manager->GetBounds().Size());
        return std::isfinite(size) ? size : 0;
    }

    void ViewportNavigation::MouseDown(int button, const QPointF& p)
    {
        if (host.GetStatus() != ViewerStatus::Normal)
            return;
        // Set even when the press hits nothing, so a drag after a miss still turns or pans.
        mousedown = true;
        if (button == Right)
            RLastPoint = RStartPoint = p;
        else if (button == Middle)
            MLastPoint = MStartPoint = p;
        else
        {
            LLastPoint = LStartPoint = p;
            Viewers::Viewer* viewer = host.GetViewer();
            if (!viewer)
                return;
            // The viewer answers only for points inside it.
            int x = std::clamp(static_cast<int>(p.x()), 0, std::max(viewer->GetWidth() - 1, 0));
            int y = std::clamp(static_cast<int>(p.y()), 0, std::max(viewer->GetHeight() - 1, 0));
            // hit receives the picked point, whose position is read below for the focus.
            Scenes::Vertex hit{};
            Scenes::Component* component = viewer->Pick(x, y, &hit);
            if (!component)
            {
                // Clicking empty space clears the selection.
                host.SetSelected(nullptr);
                return;
            }
            host.SetSelected(component->GetTransformObject());
            Scenes::Camera* camera = host.GetCamera();
            Scenes::TransformObject* cameraObject = host.GetCameraObject();
            // Only a picked Model refocuses the camera: Focus becomes the dot product of the hit
            // position, taken through the camera's matrix as a vector, with the unit forward axis.
            // A zero-length axis gives 0, and a non-finite result leaves Focus as it was.
            if (dynamic_cast<Scenes::Model*>(component) && camera && cameraObject)
            {
                Math::Matrix w = cameraObject->LocalToWorld();
                Math::Vector axis = w.TransformVector(Math::Vector::Forward);
                float length = Length(axis);
                float focus = length > 0 ? Math::dot(w.TransformVector(hit.position), axis / length) : 0;
                if (std::isfinite(focus))
                    camera->Focus = focus;
            }
        }
    }

    void ViewportNavigation::MouseUp(int button, const QPointF& p)
    {
        // mousedown clears on the release of any button, even while another is still held.
        mousedown = false;
        // A right release within 1 pixel of its press on both axes counts as a click and asks for
        // the context menu; a longer drag was a camera turn.
        if (host.GetStatus() == ViewerStatus::Normal && button == Right && std::abs(p.x() - RStartPoint.x()) <= 1 &&
            std::abs(p.y() - RStartPoint.y()) <= 1)
            emit ContextMenuRequested(p);
    }

    void ViewportNavigation::MouseMove(int button, const QPointF& p)
    {
        if (!mousedown || host.GetStatus() != ViewerStatus::Normal)
            return;
        Viewers::Viewer* viewer = host.GetViewer();
        Scenes::TransformObject* cameraObject = host.GetCameraObject();
        Scenes::TransformObject* selected = host.GetSelected();
        bool shift = IsShift();
        if (button == Right)
        {
            // Shift with a selection makes the right drag rotate the node instead of turning the
            // camera.
            if (shift && selected)
            {
                Rotation(selected, RLastPoint, p);
                host.RaiseSelectedPropertyChanged();
            }
            else if (cameraObject)
            {
                QPointF d = p - RLastPoint;
                Math::Transform& t = cameraObject->transform;
                // Vertical motion pitches about the camera's local left axis; at TurnRate 1/128, a
                // 64-pixel drag gives an angle of 64/128 = 0.5.
                Math::Quaternion q1 = Math::Quaternion::AxisAngle(Math::Vector::Left, static_cast<float>(d.y()) * TurnRate);
                // The up axis is taken into the camera's local frame through the inverse
                // transform, then normalised so that a scaled transform does not change the turn
                // speed.
                Math::Vector a = t.Invert().TransformVector(Math::Vector::Up);
                float length = Length(a);
                if (length > 0 && std::isfinite(length))
                {
                    Math::Quaternion q2 = Math::Quaternion::AxisAngle(a / length, static_cast<float>(d.x()) * TurnRate);
                    // rotation ⊗ q2 is the turn about the world's up axis taken after the current rotation,
                    // so q1 must act first (innermost): the other order turns about an up axis already
                    // tilted by the pitch and rolls the horizon a little with every diagonal move.
                    Math::Quaternion turned = t.rotation * (q2 * q1);
                    if (Finite(turned))
                        t.rotation = turned;
                }
            }
            RLastPoint = p;
        }
        else if (button == Middle)
        {
            if (viewer && cameraObject)
            {
                // The step runs from the new point back to the last one, is unprojected and then
                // taken to world space, so the camera moves opposite to the drag and the scene
                // follows the cursor.
                Math::Vector t = viewer->GetInverseView().TransformVector(
                    viewer->GetInverseProjection().TransformVector(ProjectionDelta(p, MLastPoint)));
                // Scaled by the scene size so that pan speed suits the scene; a zero size makes
                // panning do nothing.
                t = t * SceneSize();
                if (Finite(t))
                    cameraObject->transform.position += t;
            }
            MLastPoint = p;
        }
        else
        {
            if (shift && selected && viewer)
            {
                // The step is unprojected to world space and scaled by the distance from the eye
                // to the centre of the selection's box, so the same drag moves a far node further
                // than a near one; it is then taken into the node's local frame.
                Math::Matrix vp = viewer->GetInverseProjection() * viewer->GetInverseView();
                Math::Matrix w = selected->LocalToWorld();
                Scenes::BoundingBox box = selected->GetBoundingBox();
                Math::Vector centre = w.TransformPoint((box.min + box.max) * 0.5f);
                Math::Vector eye = viewer->GetInverseView().TransformPoint(Math::Vector::Zero);
                Math::Vector t = vp.TransformVector(ProjectionDelta(LLastPoint, p)) * Length(centre - eye);
                t = w.Invert().TransformVector(t);
                // With an axis held, only that local component of the step is kept.
                int axis = HeldAxis();
                if (axis >= 0)
                {
                    Math::Vector only;
                    only[axis] = t[axis];
                    t = only;
                }
                // Translating before the node's own matrix moves its position by t in its own frame;
                // done directly, so a degenerate matrix is never decomposed.
                Math::Vector moved = selected->transform.position + selected->transform.TransformVector(t);
                if (Finite(moved))
                {
                    selected->transform.position = moved;
                    host.RaiseSelectedPropertyChanged();
                }
            }
            LLastPoint = p;
        }
    }

    void ViewportNavigation::Rotation(Scenes::TransformObject* object, const QPointF& p0, const QPointF& p1)
    {
        int axis = HeldAxis();
        Viewers::Viewer* viewer = host.GetViewer();
        if (!object || axis < 0 || !viewer)
            return;
        // m takes view-space directions into the node's local frame: f is the view direction
        // there, and v is the drag.
        Math::Matrix m = viewer->GetInverseView() * object->WorldToLocal();
        Math::Vector f = m.TransformVector(Math::Vector::Forward);
        Math::Vector v = m.TransformVector(viewer->GetInverseProjection().TransformVector(ProjectionDelta(p0, p1)));
        Math::Vector e;
        e[axis] = 1;
        // c, perpendicular to both the view direction and the held axis, is the direction that
        // turns about that axis, and the part of the drag along it becomes the angle: a drag of
        // 0.1 along c turns by 0.1.
        Math::Vector c = Math::cross(f, e);
        float length = Length(c);
        // Looking along the axis itself gives no direction to turn by.
        if (!(length > 1e-6f) || !std::isfinite(length))
            return;
        Math::Vector angles;
        angles[axis] = Math::dot(c / length, v);
        if (!Finite(angles) || angles == Math::Vector::Zero)
            return;
        // The turn is composed on the right of the current rotation, as the camera turn is, so it
        // is about the axis in the node's own frame.
        Math::Quaternion turned = object->transform.rotation * Math::Quaternion(angles.x, angles.y, angles.z);
        if (Finite(turned))
            object->transform.rotation = turned;
    }

    void ViewportNavigation::Wheel(int delta)
    {
        if (host.GetStatus() != ViewerStatus::Normal)
            return;
        if (IsShift())
        {
            Scenes::TransformObject* selected = host.GetSelected();
            if (!selected)
                return;
            // exp makes the scale step multiplicative: one notch of 120 gives e^0.12 ≈ 1.127, and
            // -120 gives its inverse, so a notch up and then down returns to the start.
            float s = static_cast<float>(std::exp(delta * 0.001));
            Math::Vector v = Math::Vector::One;
            int axis = HeldAxis();
            if (axis >= 0)
                v[axis] = s;
            else
                v = Math::Vector(s, s, s);
            Math::Vector scaled = Math::scale(selected->transform.scale, v);
            // Never down to zero: the node's matrix must stay invertible.
            for (int i = 0; i < 3; i++)
                if (std::abs(scaled[i]) < TransformEditor::MinimumScale)
                    scaled[i] = std::signbit(scaled[i]) ? -TransformEditor::MinimumScale : TransformEditor::MinimumScale;
            if (Finite(scaled))
            {
                selected->transform.scale = scaled;
                host.RaiseSelectedPropertyChanged();
            }
            return;
        }
        Scenes::TransformObject* cameraObject = host.GetCameraObject();
        if (!cameraObject)
            return;
        // Moves along the camera's local z by the scene size times delta*0.001: a 120 notch in a
        // scene of diagonal 10 steps 10*0.12 = 1.2 units.
        float distance = SceneSize() * (static_cast<float>(delta) * WheelFactor);
        Math::Vector step = cameraObject->transform.rotation.Transform(Math::Vector(0, 0, distance));
        if (Finite(step))
            cameraObject->transform.position += step;
    }

    void ViewportNavigation::Attach(QWidget* widget)
    {
        // The filter sees each event before the widget does. StrongFocus lets the widget take key
        // focus so that axis keys arrive, and with tracking off, moves come only while a button is
        // down.
        widget->installEventFilter(this);
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->setMouseTracking(false);
    }

    bool ViewportNavigation::eventFilter(QObject* watched, QEvent* event)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        qreal ratio = widget->devicePixelRatioF();
        // Sizes and positions are scaled by the device pixel ratio: at ratio 2, a widget 400 wide
        // counts as 800 pixels.
        controlSize = QSizeF(widget->width() * ratio, widget->height() * ratio);
        // Any button other than right or middle, including the extra side buttons, counts as Left.
        auto buttonOf = [](Qt::MouseButton b) { return b == Qt::RightButton ? Right : b == Qt::MiddleButton ? Middle : Left; };
        switch (event->type())
        {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Focus is taken on press so that the X, Y and Z keys go to this widget.
            widget->setFocus(Qt::MouseFocusReason);
            modifiers = e->modifiers();
            MouseDown(buttonOf(e->button()), e->position() * ratio);
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            modifiers = e->modifiers();
            MouseUp(buttonOf(e->button()), e->position() * ratio);
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            modifiers = e->modifiers();
            Qt::MouseButtons b = e->buttons();
            // A move reports every button held rather than one: left wins over middle, middle over
            // right, and none gives Left, which MouseMove then ignores unless mousedown is set.
            int button = (b & Qt::LeftButton) ? Left : (b & Qt::MiddleButton) ? Middle : (b & Qt::RightButton) ? Right : Left;
            MouseMove(button, e->position() * ratio);
            break;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            modifiers = e->modifiers();
            QPoint d = e->angleDelta();
            // Falls back to the horizontal delta when there is no vertical one.
            Wheel(d.y() != 0 ? d.y() : d.x());
            break;
        }
        case QEvent::KeyPress: {
            auto* e = static_cast<QKeyEvent*>(event);
            modifiers = e->modifiers();
            // Auto-repeat is ignored, so the repeated release and press pairs of a held key do not
            // clear axisHeld between repeats.
            if (!e->isAutoRepeat())
                KeyPress(e->key());
            break;
        }
        case QEvent::KeyRelease: {
            auto* e = static_cast<QKeyEvent*>(event);
            modifiers = e->modifiers();
            if (!e->isAutoRepeat())
                KeyRelease(e->key());
            break;
        }
        case QEvent::FocusOut:
            FocusOut();
            break;
        default:
            break;
        }
        // No event is ever consumed, so the widget still handles each one.
        return false;
    }
}
