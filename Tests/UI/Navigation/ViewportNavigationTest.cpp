/*
 * Drives ViewportNavigation through a StubHost with mouse, wheel, key and modifier calls, then
 * checks what it did to the host's camera, selection, focus and pick position, and to the selected
 * object's transform. Each test builds a Fixture: a camera at (0, 0, -5), a viewer with matching
 * matrices, scene bounds of a 2-unit box, a "Box" object with a Model that picks always return,
 * and a 100 x 80 control. Input reaches nav as a press, one or more moves, then a release.
 * Modifiers and a held axis key are set before the drag they should affect.
 */
#include <algorithm>
#include <cmath>
#include <QSignalSpy>
#include <QTest>

#include "Core/Math/Matrix.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Support/EditorStubs.h"
#include "UI/Navigation/ViewportNavigation.h"

// Lets QTest data columns and QFETCH carry Math::Vector, as the expected scales in
// wheelScalesSelectionWithShift_data need.
Q_DECLARE_METATYPE(Olvren::Math::Vector)

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::EditorTesting;

namespace
{
    // Returns false if any of the ten position, rotation or scale components is NaN or infinite.
    bool Finite(const Math::Transform& t)
    {
        const float v[] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y, t.rotation.z,
                           t.rotation.w, t.scale.x, t.scale.y, t.scale.z};
        for (float f : v)
            if (!std::isfinite(f))
                return false;
        return true;
    }

    // A host whose camera sits at (0, 0, -5) looking along +z at a 2-unit box around the origin.
    struct Fixture
    {
        StubHost host;
        // Declared after host, so host is fully built before nav is constructed from it, since
        // members initialise in declaration order.
        ViewportNavigation nav{host};
        Ptr<Scenes::TransformObject, 1> object;
        Ptr<Scenes::Model, 1> model;
        Fixture()
        {
            host.cameraObject->transform.position = Math::Vector(0, 0, -5);
            // The view matrix comes from the camera after it is moved, so the viewer and the
            // camera object agree.
            Math::Matrix view = host.cameraObject->WorldToLocal();
            // A 45-degree field of view; the aspect ratio of 1.25 matches the 100 x 80 control set
            // below.
            host.viewer->SetMatrices(view, Math::Matrix::CreatePerspectiveFieldOfView(0.785398f, 1.25f, 0.1f, 100));
            // The box from -1 to 1 has a diagonal of sqrt(4 + 4 + 4) = sqrt(12), about 3.46, the
            // step wheelMovesCameraBySceneSize expects.
            host.manager->SetBounds(Scenes::BoundingBox{Math::Vector(-1, -1, -1), Math::Vector(1, 1, 1)});
            object = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject(u"Box"_s));
            host.Root()->AddChild(object);
            model = object->AddComponent<Scenes::Model>();
            // A left press picks first: it finds the box.
            host.viewer->pickResult = model.Get();
            // Picks are clamped to this size: a press at (500, -3) is picked at (99, 0).
            nav.SetControlSize(QSizeF(100, 80));
        }
        // Two moves, the midpoint and then the end, so the drag reports motion before the release.
        void Drag(int button, QPointF from, QPointF to)
        {
            nav.MouseDown(button, from);
            nav.MouseMove(button, (from + to) / 2);
            nav.MouseMove(button, to);
            nav.MouseUp(button, to);
        }
    };
}

class ViewportNavigationTest : public QObject
{
    Q_OBJECT
private slots:
    void clickPicksAndSetsFocus()
    {
        Fixture f;
        f.host.viewer->pickResult = f.model.Get();
        // The hit's z of 4.25 is what the press is expected to copy into the camera's Focus.
        f.host.viewer->pickHit.position = Math::Vector(0.5f, 0, 4.25f);
        f.nav.MouseDown(ViewportNavigation::Left, QPointF(30, 40));
        QCOMPARE(f.host.viewer->lastPick, std::make_pair(30, 40));
        QCOMPARE(f.host.selected, f.object.Get());
        QCOMPARE(f.host.camera->Focus, 4.25f);
        f.nav.MouseUp(ViewportNavigation::Left, QPointF(30, 40));

        // A volume selects its object and leaves the focus alone; empty space clears the selection.
        auto volume = f.object->AddComponent<Scenes::HomogeneousVolume>();
        f.host.viewer->pickResult = volume.Get();
        f.host.viewer->pickHit.position = Math::Vector(0, 0, 9);
        // Outside the control, x = 500 clamps to width - 1 = 99 and y = -3 clamps to 0.
        f.nav.MouseDown(ViewportNavigation::Left, QPointF(500, -3));
        QCOMPARE(f.host.viewer->lastPick, std::make_pair(99, 0));
        // Still 4.25 from the first click, although this hit lies at z = 9.
        QCOMPARE(f.host.camera->Focus, 4.25f);
        f.host.viewer->pickResult = nullptr;
        f.nav.MouseDown(ViewportNavigation::Left, QPointF(1, 1));
        QCOMPARE(f.host.selected, nullptr);
    }

    void rightClickOpensMenuDragTurns()
    {
        Fixture f;
        QSignalSpy menu(&f.nav, &ViewportNavigation::ContextMenuRequested);
        f.nav.MouseDown(ViewportNavigation::Right, QPointF(50, 40));
        // A release one pixel from the press still counts as a click and requests the menu once.
        f.nav.MouseUp(ViewportNavigation::Right, QPointF(51, 39));
        QCOMPARE(menu.count(), 1);
        Math::Quaternion before = f.host.cameraObject->transform.rotation;
        f.Drag(ViewportNavigation::Right, QPointF(50, 40), QPointF(70, 40));
        // The 20-pixel drag does not request a second menu; it turns the camera and leaves its
        // position alone.
        QCOMPARE(menu.count(), 1);
        QVERIFY(!(f.host.cameraObject->transform.rotation == before));
        QCOMPARE(f.host.cameraObject->transform.position, Math::Vector(0, 0, -5));
    }

    // Looking around pitches about the camera's own X axis and yaws about the world's up axis, so the
    // turns of any sequence of drags separate: yaw(sum dx) x start x pitch(sum dy). No roll creeps in,
    // and dragging back to where the mouse started restores the start.
    void lookingAroundKeepsTheHorizonLevel_data()
    {
        QTest::addColumn<QList<QPointF>>("path");
        QTest::addColumn<bool>("pitchedStart");
        // Strokes go out and back, so the total motion is zero and the camera must end at its
        // start.
        const QList<QPointF> diagonals = {{50, 40}, {90, 80}, {50, 40}, {90, 80}, {50, 40}, {90, 80}, {50, 40}};
        QTest::newRow("diagonals and back") << diagonals << false;
        QTest::newRow("diagonals and back, pitched start") << diagonals << true;
        QList<QPointF> circle;
        // An ellipse of radii 60 and 50 around (50, 40) in steps of 0.5 radians, which passes
        // beyond the edges of the 100 x 80 control.
        for (int i = 0; i <= 24; i++)
            circle.append(QPointF(50 + 60 * std::cos(i * 0.5), 40 + 50 * std::sin(i * 0.5)));
        QTest::newRow("wandering") << circle << true;
    }

    void lookingAroundKeepsTheHorizonLevel()
    {
        QFETCH(QList<QPointF>, path);
        QFETCH(bool, pitchedStart);
        Fixture f;
        // A yaw of 0.7 about Up times a pitch of 0.4 about Left is already in the form yaw x start
        // x pitch, so the start has no roll.
        const Math::Quaternion start = pitchedStart ? Math::Quaternion::AxisAngle(Math::Vector::Up, 0.7f) *
                                                          Math::Quaternion::AxisAngle(Math::Vector::Left, 0.4f)
                                                    : Math::Quaternion();
        f.host.cameraObject->transform.rotation = start;
        // One press, several moves in one direction, release; then the next stroke.
        for (int i = 1; i < path.size(); i++)
        {
            f.nav.MouseDown(ViewportNavigation::Right, path[i - 1]);
            // Each stroke is split into four equal moves at k/4 of the way.
            for (int k = 1; k <= 4; k++)
                f.nav.MouseMove(ViewportNavigation::Right, path[i - 1] + (path[i] - path[i - 1]) * (k / 4.0));
            f.nav.MouseUp(ViewportNavigation::Right, path[i]);

            const Math::Quaternion r = f.host.cameraObject->transform.rotation;
            // The camera's transformed Left axis lies in the horizontal plane exactly when there
            // is no roll, so its tilt is asin(y / length).
            const Math::Vector right = r.Transform(Math::Vector::Left);
            const float roll = std::asin(std::clamp(right.y / right.Length(), -1.0f, 1.0f));
            // 57.29578 converts radians to degrees for the message.
            QVERIFY2(std::abs(roll) < 1e-4f, qPrintable(QStringLiteral("stroke %1 rolls %2 degrees").arg(i).arg(roll * 57.29578f)));
        }
        // Only the end points matter, because the turns separate into a total yaw and a total
        // pitch.
        const QPointF total = path.last() - path.first();
        // Yaw multiplies on the left, in world space, and pitch on the right, in the camera's own
        // frame.
        const Math::Quaternion expected =
            Math::Quaternion::AxisAngle(Math::Vector::Up, float(total.x()) * ViewportNavigation::TurnRate) * start *
            Math::Quaternion::AxisAngle(Math::Vector::Left, float(total.y()) * ViewportNavigation::TurnRate);
        const Math::Quaternion r = f.host.cameraObject->transform.rotation;
        // Comparing three transformed axes, not quaternion components, accepts q and -q, which
        // describe the same rotation.
        for (const Math::Vector& axis : {Math::Vector::Left, Math::Vector::Up, Math::Vector::Forward})
        {
            const Math::Vector got = r.Transform(axis), want = expected.Transform(axis);
            QVERIFY2((got - want).Length() < 1e-4f, qPrintable(QStringLiteral("axis (%1 %2 %3) ends at (%4 %5 %6), not (%7 %8 %9)")
                                                                   .arg(axis.x).arg(axis.y).arg(axis.z)
                                                                   .arg(got.x).arg(got.y).arg(got.z)
                                                                   .arg(want.x).arg(want.y).arg(want.z)));
        }
        QCOMPARE(f.host.cameraObject->transform.position, Math::Vector(0, 0, -5));
    }

    void wheelScalesSelectionWithShift_data()
    {
        QTest::addColumn<int>("axisKey");
        QTest::addColumn<Math::Vector>("expected");
        // A wheel delta of 120 is expected to scale by e^0.12, about 1.1275.
        float s = std::exp(0.12f);
        QTest::newRow("no axis") << 0 << Math::Vector(s, s, s);
        QTest::newRow("Z held") << int(Qt::Key_Z) << Math::Vector(1, 1, s);
        QTest::newRow("X held") << int(Qt::Key_X) << Math::Vector(s, 1, 1);
    }

    void wheelScalesSelectionWithShift()
    {
        QFETCH(int, axisKey);
        QFETCH(Math::Vector, expected);
        Fixture f;
        // Shift with the wheel acts only on a selected object.
        f.host.selected = f.object.Get();
        f.nav.SetModifiers(Qt::ShiftModifier);
        if (axisKey)
            f.nav.KeyPress(axisKey);
        f.nav.Wheel(120);
        Math::Vector s = f.object->transform.scale;
        QVERIFY(std::abs(s.x - expected.x) < 1e-5f && std::abs(s.y - expected.y) < 1e-5f &&
                std::abs(s.z - expected.z) < 1e-5f);
        // One wheel step sends exactly one property change for the selection.
        QCOMPARE(f.host.selectedPropertyChanges, 1);
        // Shift with Ctrl is not Shift: the wheel moves the camera instead.
        f.nav.SetModifiers(Qt::ShiftModifier | Qt::ControlModifier);
        f.nav.Wheel(120);
        QCOMPARE(f.object->transform.scale, s);
    }

    void wheelMovesCameraBySceneSize()
    {
        Fixture f;
        // A delta of 1000 is expected to move the camera forward by the scene diagonal: z goes
        // from -5 to about -1.536.
        f.nav.Wheel(1000);
        float size = std::sqrt(12.0f);
        QVERIFY(std::abs(f.host.cameraObject->transform.position.z - (-5 + size)) < 1e-4f);
        // An empty scene moves nothing.
        f.host.manager->SetBounds(Scenes::BoundingBox{});
        Math::Vector at = f.host.cameraObject->transform.position;
        f.nav.Wheel(1000);
        f.Drag(ViewportNavigation::Middle, QPointF(10, 10), QPointF(60, 50));
        QCOMPARE(f.host.cameraObject->transform.position, at);
    }

    void shiftDragWithAxisMovesAlongOwnAxis()
    {
        Fixture f;
        f.host.selected = f.object.Get();
        f.object->transform.rotation = Math::Quaternion(0, 0, 0.5f);
        f.nav.SetModifiers(Qt::ShiftModifier);
        f.nav.KeyPress(Qt::Key_Y);
        // With Y held, the object may only slide along its own rotated Y axis.
        f.Drag(ViewportNavigation::Left, QPointF(50, 40), QPointF(70, 20));
        Math::Vector local = f.object->transform.rotation.Transform(Math::Vector(0, 1, 0));
        Math::Vector moved = f.object->transform.position;
        // The position is taken as the displacement; its cross product with the local Y axis is
        // near zero only if the two are parallel.
        Math::Vector across = Math::cross(moved, local);
        QVERIFY(Math::dot(moved, moved) > 1e-4f);
        QVERIFY(Math::dot(across, across) < 1e-8f);
        QVERIFY(f.host.selectedPropertyChanges > 0);
    }

    void shiftRightDragWithoutAxisChangesNothing()
    {
        Fixture f;
        f.host.selected = f.object.Get();
        f.nav.SetModifiers(Qt::ShiftModifier);
        Math::Transform before = f.object->transform;
        Math::Transform camera = f.host.cameraObject->transform;
        // Shift with a right drag and no held axis touches neither the object nor the camera.
        f.Drag(ViewportNavigation::Right, QPointF(50, 40), QPointF(80, 60));
        QCOMPARE(f.object->transform, before);
        QCOMPARE(f.host.cameraObject->transform, camera);
        // With X held it turns the object about its own X axis.
        f.nav.KeyPress(Qt::Key_X);
        // A purely vertical drag with X held; the object's X axis must stay on world X.
        f.Drag(ViewportNavigation::Right, QPointF(50, 40), QPointF(50, 60));
        QVERIFY(!(f.object->transform.rotation == before.rotation));
        Math::Vector axis = f.object->transform.rotation.Transform(Math::Vector(1, 0, 0));
        QVERIFY(std::abs(axis.x - 1) < 1e-4f);
        // Focus leaving the viewport forgets the held key.
        f.nav.FocusOut();
        // -1 means no axis key is held.
        QCOMPARE(f.nav.HeldAxis(), -1);
    }

    // Views along the locked axis and degenerate scales never make the transform NaN.
    void degenerateEditsStayFinite()
    {
        Fixture f;
        f.host.selected = f.object.Get();
        f.nav.SetModifiers(Qt::ShiftModifier);
        f.nav.KeyPress(Qt::Key_Z);
        // With Z held the locked axis points straight into the view, since the camera looks along
        // +z.
        f.Drag(ViewportNavigation::Right, QPointF(50, 40), QPointF(90, 10));
        QVERIFY(Finite(f.object->transform));
        // A zero X scale is the degenerate case the following X-axis drags and wheel steps must
        // survive.
        f.object->transform.scale = Math::Vector(0, 1, 1);
        f.nav.KeyRelease(Qt::Key_Z);
        f.nav.KeyPress(Qt::Key_X);
        f.Drag(ViewportNavigation::Left, QPointF(50, 40), QPointF(70, 50));
        f.Drag(ViewportNavigation::Right, QPointF(50, 40), QPointF(70, 50));
        QVERIFY(Finite(f.object->transform));
        // 200 large negative wheel steps shrink the scale far; it must stay finite and positive.
        for (int i = 0; i < 200; i++)
            f.nav.Wheel(-30000);
        QVERIFY(Finite(f.object->transform));
        QVERIFY(f.object->transform.scale.x > 0);
    }

    void nothingMovesWhileRendering_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("rendering") << int(ViewerStatus::Rendering);
        QTest::newRow("end rendering") << int(ViewerStatus::EndRendering);
    }

    void nothingMovesWhileRendering()
    {
        QFETCH(int, status);
        Fixture f;
        // Both Rendering and EndRendering must block every input below.
        f.host.status = static_cast<ViewerStatus>(status);
        f.host.selected = f.object.Get();
        f.host.viewer->pickResult = nullptr;
        QSignalSpy menu(&f.nav, &ViewportNavigation::ContextMenuRequested);
        Math::Transform camera = f.host.cameraObject->transform;
        f.Drag(ViewportNavigation::Right, QPointF(10, 10), QPointF(60, 60));
        f.Drag(ViewportNavigation::Middle, QPointF(10, 10), QPointF(60, 60));
        // A left press and release at one point is a click; with no pick result it would clear the
        // selection if it were not blocked.
        f.Drag(ViewportNavigation::Left, QPointF(10, 10), QPointF(10, 10));
        f.nav.Wheel(120);
        QCOMPARE(f.host.cameraObject->transform, camera);
        QCOMPARE(f.host.selected, f.object.Get());
        QCOMPARE(menu.count(), 0);
        // Still (-1, -1), so no pick was made while rendering.
        QCOMPARE(f.host.viewer->lastPick, std::make_pair(-1, -1));
    }
};

QTEST_MAIN(ViewportNavigationTest)
#include "ViewportNavigationTest.moc"
