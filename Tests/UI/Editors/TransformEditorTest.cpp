/*
 * Checks the transform editor's rotation and scale setters against a real transform object,
 * together with the Euler angle helpers they use. Compose builds a quaternion from three angles.
 * Decompose reads the angles back, with X held within ±90 degrees and Y and Z within ±180.
 * SameRotation compares two quaternions as rotations. Each editor test makes a fresh object and
 * editor, sometimes spies on PropertyChanged, then checks both the angles the editor reports and
 * the quaternion left on the object.
 */
#include <cmath>
#include <QSignalSpy>
#include <QTest>

#include "Scenes/Graph/TransformObject.h"
#include "UI/Editors/EulerAngles.h"
#include "UI/Editors/TransformEditor.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    // Compares by absolute difference with a default tolerance of 1e-3; the angle round trips pass
    // a looser 2e-2.
    bool Near(float a, float b, float tolerance = 1e-3f)
    {
        return std::abs(a - b) <= tolerance;
    }
}

class TransformEditorTest : public QObject
{
    Q_OBJECT
private slots:
    // Angles in range come back as entered from their own quaternion, whatever the other two hold.
    void decomposeInvertsCompose_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::addColumn<float>("z");
        QTest::newRow("x only") << 90.0f << 0.0f << 0.0f;
        QTest::newRow("y only") << 0.0f << 135.0f << 0.0f;
        QTest::newRow("z only") << 0.0f << 0.0f << -60.0f;
        QTest::newRow("all three") << 30.0f << 45.0f << 60.0f;
        QTest::newRow("negative") << -75.0f << -170.0f << 120.0f;
        QTest::newRow("near the pole") << 89.5f << 20.0f << 10.0f;
    }

    void decomposeInvertsCompose()
    {
        QFETCH(float, x);
        QFETCH(float, y);
        QFETCH(float, z);
        Math::Vector back = EulerAngles::Decompose(EulerAngles::Compose(Math::Vector(x, y, z)));
        QVERIFY2(Near(back.x, x, 2e-2f) && Near(back.y, y, 2e-2f) && Near(back.z, z, 2e-2f),
                 qPrintable(QString("%1 %2 %3").arg(back.x).arg(back.y).arg(back.z)));
    }

    // At the poles the decomposition still builds the same rotation.
    void poleKeepsRotation()
    {
        // At X = ±90 the Y and Z angles cannot be told apart, so the angles may come back
        // different and only the rotation they build is compared.
        for (float x : {90.0f, -90.0f})
        {
            Math::Quaternion q = EulerAngles::Compose(Math::Vector(x, 40, 25));
            Math::Vector back = EulerAngles::Decompose(q);
            QVERIFY(EulerAngles::SameRotation(EulerAngles::Compose(back), q));
        }
    }

    void rotationEditRoundTrip()
    {
        Scenes::TransformObject obj;
        TransformEditor editor(nullptr, &obj);
        QSignalSpy announced(&editor, &UIBase::PropertyChanged);
        // X = 90 sits exactly on the pole, yet Y and Z are expected to read back as the entered 0,
        // and this single edit is expected to announce three changes.
        editor.SetRotationX(90);
        QCOMPARE(editor.RotationX(), 90.0f);
        QCOMPARE(editor.RotationY(), 0.0f);
        QCOMPARE(editor.RotationZ(), 0.0f);
        QCOMPARE(announced.count(), 3);
        // Each edit changes only its own angle and the rotation is always the one the three build.
        editor.SetRotationX(30);
        editor.SetRotationY(45);
        editor.SetRotationZ(60);
        editor.SetRotationY(-20);
        QCOMPARE(editor.RotationX(), 30.0f);
        QCOMPARE(editor.RotationY(), -20.0f);
        QCOMPARE(editor.RotationZ(), 60.0f);
        QVERIFY(EulerAngles::SameRotation(obj.transform.rotation, EulerAngles::Compose(Math::Vector(30, -20, 60))));
        // Out of range values come back as the decomposition gives them.
        editor.SetRotationY(200);
        QCOMPARE(editor.RotationY(), -160.0f);
        QCOMPARE(editor.RotationX(), 30.0f);
        // 120 exceeds the X range, so X reads back inside ±90 while the quaternion still matches
        // the rotation composed from 120, −160 and 60.
        editor.SetRotationX(120);
        QVERIFY(editor.RotationX() >= -90 && editor.RotationX() <= 90);
        QVERIFY(EulerAngles::SameRotation(obj.transform.rotation, EulerAngles::Compose(Math::Vector(120, -160, 60))));
        editor.SetRotationZ(std::nanf(""));
        QVERIFY(std::isfinite(editor.RotationZ()));
        QVERIFY(std::isfinite(obj.transform.rotation.w));
    }

    // After the viewport turned the object, the panel shows the new rotation.
    void refreshReadsRotationTurnedElsewhere()
    {
        Scenes::TransformObject obj;
        TransformEditor editor(nullptr, &obj);
        editor.SetRotationZ(10);
        // Writing the quaternion directly bypasses the editor, so its Z of 10 is replaced only
        // when Refresh reads the object again.
        obj.transform.rotation = EulerAngles::Compose(Math::Vector(0, 70, 0));
        editor.Refresh();
        QVERIFY(Near(editor.RotationY(), 70));
        QVERIFY(Near(editor.RotationX(), 0) && Near(editor.RotationZ(), 0));
        // A rotation that is no rotation at all reads as none, never NaN.
        obj.transform.rotation = Math::Quaternion(0, 0, 0, 0);
        editor.Refresh();
        QCOMPARE(editor.RotationX(), 0.0f);
        QCOMPARE(editor.RotationY(), 0.0f);
    }

    void scaleNeverZeroAndOnlyChangesAnnounced()
    {
        Scenes::TransformObject obj;
        TransformEditor editor(nullptr, &obj);
        QSignalSpy announced(&editor, &UIBase::PropertyChanged);
        // Writing 0 and 1 to a fresh object is expected to announce nothing.
        editor.SetPositionX(0);
        editor.SetScaleY(1);
        QCOMPARE(announced.count(), 0);
        // A zero scale would leave WorldToLocal without an inverse, so 0 is raised to MinimumScale
        // and −0 to −MinimumScale, keeping the sign.
        editor.SetScaleX(0);
        QCOMPARE(obj.transform.scale.x, TransformEditor::MinimumScale);
        editor.SetScaleZ(-0.0f);
        QCOMPARE(obj.transform.scale.z, -TransformEditor::MinimumScale);
        Math::Matrix inverse = obj.WorldToLocal();
        QVERIFY(std::isfinite(inverse.m11) && std::isfinite(inverse.m33));
    }
};

// The moc include supplies the meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(TransformEditorTest)
#include "TransformEditorTest.moc"
