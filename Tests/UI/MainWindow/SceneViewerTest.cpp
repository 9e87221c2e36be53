/*
 * Exercises SceneViewer over a stub engine and manager: camera framing of boxes, skinned meshes
 * and broken geometry, and the render lifecycle driven by scripted renderers. Fixture builds a
 * fresh scene and a 64 × 48 viewer for every case. The framing checks call manager.Update(0) so
 * the viewer's view and projection reflect the new camera before InView projects world points
 * through them. The render checks watch StopRendering's result code and the viewer's status and
 * image through start, finish, failure, cancel and destruction.
 */
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>
#include <numbers>

#include "Core/Math/Quaternion.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/SkinWeight.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Support/MainWindowStubs.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/QtString.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

namespace
{
    // Members are built in declaration order, so engine exists before manager is constructed on
    // it, and the constructor body runs after both.
    struct Fixture
    {
        Fixture()
        {
            manager.SetScene(Ptr<Scenes::Scene, 1>(new Scenes::Scene()));
            viewer = new SceneViewer(manager.AddViewer());
            viewer->Viewer()->Resize(64, 48);
        }
        // The viewer is deleted before manager and engine, which it was built on, are destroyed.
        ~Fixture() { delete viewer; }

        ScriptedRenderer* Use(ScriptedRenderer::Mode mode, bool floatImage = true)
        {
            // The viewer receives the renderer; the raw pointer is returned only so a test can
            // inspect it.
            auto* renderer = new ScriptedRenderer(mode, floatImage);
            viewer->SetRenderer(renderer);
            return renderer;
        }

        StubEngine engine;
        StubManager manager{&engine};
        SceneViewer* viewer;
    };

    // A model on a new node under parent whose mesh spans the box from lo to hi (all eight corners used).
    Scenes::TransformObject* AddBoxModel(Scenes::TransformObject* parent, const Math::Vector& lo, const Math::Vector& hi)
    {
        Collections::Array<Scenes::Vertex> vertices(8);
        // Corner k takes hi on each axis whose bit is set (bit 0 for x, bit 1 for y, bit 2 for z),
        // so k = 5 is (hi.x, lo.y, hi.z).
        for (int k = 0; k < 8; k++)
            vertices[k].position = Math::Vector((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
        Collections::Array<Scenes::Index> triangles(3);
        // The three triangles reference all eight corners, with corner 0 used twice.
        triangles[0] = Scenes::Index{0, 1, 2};
        triangles[1] = Scenes::Index{3, 4, 5};
        triangles[2] = Scenes::Index{6, 7, 0};
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        node->AddComponent<Scenes::Model>()->mesh = Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
        parent->AddChild(node);
        return node.Get();
    }

    // Whether a world point lies inside the view volume of the viewer's last frame (in front of the near plane,
    // behind the far one, within both fields of view).
    bool InView(const Viewers::Viewer& viewer, const Math::Vector& p)
    {
        // Points are row vectors multiplied by View × Projection, with the translation in the
        // fourth row.
        const Math::Matrix m = viewer.GetView() * viewer.GetProjection();
        const float x = p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + m.m41;
        const float y = p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + m.m42;
        const float z = p.x * m.m13 + p.y * m.m23 + p.z * m.m33 + m.m43;
        const float w = p.x * m.m14 + p.y * m.m24 + p.z * m.m34 + m.m44;
        // A tolerance of 1e-4 × |w| lets a corner lying exactly on a frustum side, as with a box
        // that just fills the view, count as inside; at w = 10 the tolerance is 0.001.
        const float slack = 1e-4f * std::abs(w);
        // The clip test keeps x and y within ±w and depth between 0 and w.
        return w > 0 && std::abs(x) <= w + slack && std::abs(y) <= w + slack && z >= -slack && z <= w + slack;
    }

    // The world corners of an object's box that the viewer's last frame leaves out, as text ("" when none).
    QString CornersOutOfView(const Viewers::Viewer& viewer, const Scenes::TransformObject& object)
    {
        // The box is taken in the object's own space and moved into world space before its corners
        // are tested.
        Scenes::BoundingBox box = object.GetBoundingBox();
        box.Transform(object.LocalToWorld());
        QString out;
        for (int k = 0; k < 8; k++)
        {
            // Same corner numbering as AddBoxModel.
            const Math::Vector c((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y, (k & 4) ? box.max.z : box.min.z);
            if (!InView(viewer, c))
                out += QString(" (%1 %2 %3)").arg(c.x).arg(c.y).arg(c.z);
        }
        return out;
    }
}

class SceneViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void ResetLeavesAnEmptyRootAndTheCameraAtOneOnZ()
    {
        Fixture f;
        Scenes::Scene* scene = f.manager.GetScene().Get();
        QVERIFY(scene->root);
        QCOMPARE(ToQString(scene->root->name), QStringLiteral("Root"));
        QCOMPARE(scene->root->ChildCount(), 0);
        // A fresh scene leaves the camera at (0, 0, 1).
        Math::Vector eye = f.viewer->GetCameraObject()->transform.position;
        QVERIFY(std::abs(eye.x) < 1e-6f && std::abs(eye.y) < 1e-6f && std::abs(eye.z - 1) < 1e-6f);
        Math::Vector forward = f.viewer->GetCameraObject()->transform.TransformVector(Math::Vector::Forward);
        // The camera's forward direction ends up as −Z, facing the origin.
        QVERIFY(std::abs(forward.z + 1) < 1e-5f);
        // The inner viewer renders through the same camera object that the wrapper exposes.
        QCOMPARE(f.viewer->Viewer()->GetCamera(), f.viewer->GetCamera());
    }

    void AdjustCameraOfAnEmptyBoxBacksOffHalfOverTanHalfFov()
    {
        Fixture f;
        Scenes::TransformObject* root = f.manager.GetScene()->root.Get();
        f.viewer->AdjustCamera(root);
        // An empty root is framed as a box of half-size 0.5, so the eye backs off 0.5 / tan(fov /
        // 2); with a 90° field of view that is 0.5.
        float expected = 0.5f / std::tan(f.viewer->GetCamera()->FieldOfView * 0.5f);
        Math::Vector eye = f.viewer->GetCameraObject()->transform.position;
        QVERIFY2(std::abs(eye.z - expected) < 1e-4f, qPrintable(QString::number(eye.z)));
        // Framing null leaves the eye where the previous framing put it.
        f.viewer->AdjustCamera(nullptr);
        QVERIFY(std::abs(f.viewer->GetCameraObject()->transform.position.z - expected) < 1e-4f);
    }

    void AdjustCameraShowsTheWholeBoxAtTheViewportsShape()
    {
        // Backing off until the largest side fills the view at the box's centre leaves the near half of a deep
        // box outside: a cube's front face filled the frame, so the model looked like its own inside.
        struct Case
        {
            const char* name;
            int width, height;
            Math::Quaternion turn;
            Math::Vector offset, lo, hi;
        };
        const Math::Quaternion none;
        // Turns a Z-up file upright by rotating −90° about the x axis.
        const Math::Quaternion zUp = Math::Quaternion::AxisAngle(Math::Vector(1, 0, 0), -std::numbers::pi_v<float> / 2);
        const Case cases[] = {
            {"cube", 64, 48, none, Math::Vector(), Math::Vector(-1, -1, -1), Math::Vector(1, 1, 1)},
            {"z-up file, off its origin", 64, 48, zUp, Math::Vector(0, 57.6f, -5.5f), Math::Vector(-25, -25, 0),
             Math::Vector(25, 25, 50)},
            {"wide slab in a tall viewport", 48, 64, none, Math::Vector(), Math::Vector(-4, -1, -0.1f), Math::Vector(4, 1, 0.1f)},
            {"long rod along the view", 64, 48, none, Math::Vector(3, 0, 0), Math::Vector(-0.1f, -0.1f, -10),
             Math::Vector(0.1f, 0.1f, 10)},
        };
        for (const Case& c : cases)
        {
            Fixture f;
            // The viewport shape changes per case: 64 × 48 is wide and 48 × 64 is tall, so the
            // limiting field of view differs.
            f.viewer->Viewer()->Resize(c.width, c.height);
            Scenes::TransformObject* root = f.manager.GetScene()->root.Get();
            Ptr<Scenes::TransformObject, 1> file(new Scenes::TransformObject());
            file->transform.rotation = c.turn;
            root->AddChild(file);
            Scenes::TransformObject* node = AddBoxModel(file.Get(), c.lo, c.hi);
            node->transform.position = c.offset;

            // After opening (the root) and after framing the model's own node.
            for (Scenes::TransformObject* framed : {root, node})
            {
                f.viewer->AdjustCamera(framed);
                // Updates the viewer so that GetView and GetProjection describe the new camera
                // before the corners are tested.
                f.manager.Update(0);
                const QString out = CornersOutOfView(*f.viewer->Viewer(), *node);
                QVERIFY2(out.isEmpty(), qPrintable(QString("%1: corners out of view:%2").arg(c.name, out)));
            }
        }

        // A flat box facing the camera is framed as before: its taller side just fills the view.
        Fixture f;
        Scenes::TransformObject* flat = AddBoxModel(f.manager.GetScene()->root.Get(), Math::Vector(-1, -1, 0), Math::Vector(1, 1, 0));
        f.viewer->AdjustCamera(flat);
        // The flat box's half-height of 1 fills the view, so the eye stands at 1 / tan(fov / 2) on
        // z.
        const float expected = 1.0f / std::tan(f.viewer->GetCamera()->FieldOfView * 0.5f);
        QVERIFY(std::abs(f.viewer->GetCameraObject()->transform.position.z - expected) < 1e-4f);
    }

    void AdjustCameraFramesASkinnedFigureWhereItsBoneDrawsIt()
    {
        // A skinned figure's bind-time vertices (here a Z-up figure 1.8 tall) under a node of their own that does
        // not place them: the bone does. Framed by the bind box, its feet ran off the bottom of the view.
        Fixture f;
        Scenes::TransformObject* root = f.manager.GetScene()->root.Get();
        Ptr<Scenes::TransformObject, 1> figure(new Scenes::TransformObject()), body(new Scenes::TransformObject()),
            bone(new Scenes::TransformObject());
        root->AddChild(figure);
        figure->AddChild(body);
        figure->AddChild(bone);
        // The body node would place the bind vertices at (5, 3, 0) scaled by 4, far from where the
        // bone draws them.
        body->transform.position = Math::Vector(5, 3, 0);
        body->transform.scale = Math::Vector(4, 4, 4);
        bone->transform.position = Math::Vector(0, -6, 2);
        const Math::Vector bind[] = {{-0.3f, -0.2f, 0}, {0.3f, 0.2f, 0}, {0, 0.1f, 0.9f}, {0, 0, 1.8f}};
        Collections::Array<Scenes::Vertex> vertices(4);
        Collections::Array<Scenes::SkinWeight> skin(4);
        for (int i = 0; i < 4; i++)
        {
            vertices[i].position = bind[i];
            // Each vertex's first influence is set to {0, 1}. The check below takes each drawn
            // vertex to be its bind position moved by the bone's position.
            skin[i].influences[0] = {0, 1};
        }
        Collections::Array<Scenes::Index> triangles(2);
        triangles[0] = Scenes::Index{0, 1, 2};
        triangles[1] = Scenes::Index{1, 2, 3};
        Ptr<Scenes::Model, 1> model = body->AddComponent<Scenes::Model>();
        model->mesh = Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(vertices, triangles, skin));
        model->bones = Collections::Array<Ptr<Scenes::TransformObject, 0>>(1);
        model->bones[0] = bone;
        // One default offset matrix for the single bone.
        model->boneOffsets = Collections::Array<Math::Matrix>(1);

        // After opening (the root) and after a double click on the mesh's node.
        for (Scenes::TransformObject* framed : {root, body.Get()})
        {
            f.viewer->AdjustCamera(framed);
            f.manager.Update(0);
            QString out;
            // The top vertex (0, 0, 1.8) is drawn at (0, −6, 3.8). The body node's transform would
            // have put it at (5, 3, 7.2).
            for (const Math::Vector& p : bind)
                if (const Math::Vector drawn = p + bone->transform.position; !InView(*f.viewer->Viewer(), drawn))
                    out += QString(" (%1 %2 %3)").arg(drawn.x).arg(drawn.y).arg(drawn.z);
            QVERIFY2(out.isEmpty(), qPrintable(QString("framing %1, drawn vertices out of view:%2")
                                                   .arg(framed == root ? "the root" : "the mesh's node", out)));
        }
    }

    void AdjustCameraKeepsTheCameraUsableWhenABoxGivesNoFiniteEye()
    {
        // A stray vertex far out or broken: the eye backed off from its box overflows or is NaN. Placing
        // the camera there left a NaN frame that every later framing inherited through its direction.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // 3e38 is close to the largest float, so backing off from such a box overflows; NaN and
        // infinity give no finite eye at all.
        for (const Math::Vector& stray : {Math::Vector(3e38f, 3e38f, 0), Math::Vector(0, 0, 3e38f),
                                          Math::Vector(nan, nan, nan), Math::Vector(0, 0, INFINITY)})
        {
            Fixture f;
            Scenes::TransformObject* root = f.manager.GetScene()->root.Get();
            auto node = [&](const Math::Vector& a, const Math::Vector& b) {
                Collections::Array<Scenes::Vertex> vertices(3);
                vertices[0].position = a;
                vertices[1].position = b;
                vertices[2].position = Math::Vector(0, 1, 0);
                Collections::Array<Scenes::Index> triangles(1);
                triangles[0] = Scenes::Index{0, 1, 2};
                Ptr<Scenes::TransformObject, 1> object(new Scenes::TransformObject());
                object->AddComponent<Scenes::Model>()->mesh =
                    Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
                root->AddChild(object);
                return object.Get();
            };
            // The broken triangle spans stray to −stray, so its box is unbounded or NaN.
            Scenes::TransformObject* broken = node(stray, -stray);
            // The sound triangle spans x and y from −1 to 1 at z = 0, so it is framed like the
            // flat box above.
            Scenes::TransformObject* plain = node(Math::Vector(-1, -1, 0), Math::Vector(1, -1, 0));
            f.viewer->AdjustCamera(broken);
            // The camera's matrix must stay finite even though no finite eye was found.
            QVERIFY(f.viewer->GetCameraObject()->transform.ToMatrix().IsFinite());

            // Framing a sound node afterwards still works.
            f.viewer->AdjustCamera(plain);
            const Math::Vector eye = f.viewer->GetCameraObject()->transform.position;
            const float expected = 1.0f / std::tan(f.viewer->GetCamera()->FieldOfView * 0.5f);
            QVERIFY2(std::abs(eye.x) < 1e-4f && std::abs(eye.z - expected) < 1e-4f,
                     qPrintable(QString("%1 %2 %3").arg(eye.x).arg(eye.y).arg(eye.z)));
        }
    }

    void FinishedRenderKeepsItsImageUntilDismissed()
    {
        Fixture f;
        // Finish mode with the default float image.
        f.Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(f.viewer, &SceneViewer::StopRendering);
        f.viewer->StartRender();
        // The status becomes Rendering as soon as StartRender returns, before the worker reports.
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Rendering);
        // Never set, the size is the viewport's.
        QCOMPARE(f.viewer->GetImageSize(), QSizeF(64, 48));
        QVERIFY(f.viewer->GetImage());
        QCOMPARE(f.viewer->Viewer()->GetResultImage(), f.viewer->GetImage());
        QVERIFY(stops.wait(5000));
        // Result code 0 means a finished render.
        QCOMPARE(stops.at(0).at(0).toInt(), 0);
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::EndRendering);
        QVERIFY(f.viewer->GetImage());
        // A float renderer gets an image with the bytes per pixel of RGBF.
        QCOMPARE(f.viewer->GetImage()->GetFormat().BytesPerPixel(), Scenes::PixelFormats::RGBF.BytesPerPixel());

        // Dismissing the finished result returns to Normal and drops the image from both the
        // wrapper and the inner viewer.
        f.viewer->CancelRender();
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Normal);
        QVERIFY(!f.viewer->GetImage());
        QVERIFY(!f.viewer->Viewer()->GetResultImage());
    }

    void FailedRenderReturnsToNormalAndDropsTheImage()
    {
        Fixture f;
        f.Use(ScriptedRenderer::Mode::Fail, false);
        QSignalSpy stops(f.viewer, &SceneViewer::StopRendering);
        f.viewer->StartRender();
        // An 8-bit renderer gets an RGB image.
        QCOMPARE(f.viewer->GetImage()->GetFormat().BytesPerPixel(), Scenes::PixelFormats::RGB.BytesPerPixel());
        QVERIFY(stops.wait(5000));
        // Result code 3 means a failure; the viewer goes straight back to Normal without a kept
        // image.
        QCOMPARE(stops.at(0).at(0).toInt(), 3);
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Normal);
        QVERIFY(!f.viewer->GetImage());
        QVERIFY(!f.viewer->Viewer()->GetResultImage());
    }

    void CancelledRenderStaysRenderingUntilTheWorkerReports()
    {
        Fixture f;
        ScriptedRenderer* renderer = f.Use(ScriptedRenderer::Mode::UntilCancelled);
        QSignalSpy stops(f.viewer, &SceneViewer::StopRendering);
        f.viewer->StartRender();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->started, 5000);
        // A second start and a renderer swap while it runs change nothing.
        f.viewer->StartRender();
        f.viewer->SetRenderer(new ScriptedRenderer(ScriptedRenderer::Mode::Finish));
        // The viewer keeps the renderer that is running.
        QCOMPARE(f.viewer->GetRenderer(), renderer);
        f.viewer->CancelRender();
        // Cancel only asks the worker to stop: the status stays Rendering until the worker's
        // report arrives.
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Rendering);
        QVERIFY(stops.wait(5000));
        // Result code 1 means a cancelled render.
        QCOMPARE(stops.at(0).at(0).toInt(), 1);
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Normal);
        QVERIFY(!f.viewer->GetImage());
    }

    // The renderer clears its cancel flag when Render begins: a cancel given before that must still end it.
    void CancelRightAfterStartIsNotLost()
    {
        // Twenty rounds are run, since a lost cancel shows only when it lands before Render
        // begins.
        for (int i = 0; i < 20; i++)
        {
            Fixture f;
            f.Use(ScriptedRenderer::Mode::UntilCancelled);
            QSignalSpy stops(f.viewer, &SceneViewer::StopRendering);
            f.viewer->StartRender();
            f.viewer->CancelRender();
            QVERIFY(stops.wait(5000));
            QCOMPARE(stops.at(0).at(0).toInt(), 1);
        }
        // Deleting the fixture right after the start, without waiting, must also bring the worker
        // to an end.
        for (int i = 0; i < 20; i++)
        {
            auto* f = new Fixture();
            f->Use(ScriptedRenderer::Mode::UntilCancelled);
            f->viewer->StartRender();
            delete f;
        }
    }

    void ImageAboveTheSizeLimitIsRefusedWithoutStartingAnything()
    {
        Fixture f;
        f.Use(ScriptedRenderer::Mode::Finish);
        // One pixel wider than Scenes::Image::MaxDimension.
        f.viewer->SetImageSize(QSizeF(Scenes::Image::MaxDimension + 1, 16));
        QSignalSpy starts(f.viewer, &SceneViewer::StartRendering);
        // StartRender throws instead of starting, so there is no status change, no image and no
        // StartRendering signal.
        QVERIFY_THROWS_EXCEPTION(std::exception, f.viewer->StartRender());
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::Normal);
        QVERIFY(!f.viewer->GetImage());
        QCOMPARE(starts.count(), 0);
    }

    void NewRenderReplacesAFinishedImage()
    {
        Fixture f;
        f.Use(ScriptedRenderer::Mode::Finish);
        f.viewer->SetImageSize(QSizeF(8, 4));
        QSignalSpy stops(f.viewer, &SceneViewer::StopRendering);
        f.viewer->StartRender();
        QVERIFY(stops.wait(5000));
        // A second start with a new size replaces the finished image at once: its width is already
        // 16 before the render ends.
        f.viewer->SetImageSize(QSizeF(16, 8));
        f.viewer->StartRender();
        QCOMPARE(f.viewer->GetImage()->GetWidth(), 16);
        QVERIFY(stops.wait(5000));
        QCOMPARE(f.viewer->GetStatus(), ViewerStatus::EndRendering);
    }

    // Deleting the viewer mid-render cancels and waits for the worker; its late result goes nowhere.
    void DestroyingDuringARenderWaitsForTheWorker()
    {
        auto* f = new Fixture();
        ScriptedRenderer* renderer = f->Use(ScriptedRenderer::Mode::UntilCancelled);
        f->viewer->StartRender();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->started, 5000);
        delete f;
        // Events the worker posted before it stopped are delivered after the viewer is gone.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_MAIN(SceneViewerTest)
#include "SceneViewerTest.moc"
