/*
 * Builds a host around a recording manager with a root-only scene, a 100 by 80 pick viewer, a
 * camera object and a path tracing renderer, then makes itself the current host.
 */
#include "Support/EditorStubs.h"

#include <QTest>

namespace Olvren::UI::EditorTesting
{
    StubHost::StubHost() : manager(std::make_unique<RecordingManager>())
    {
        Ptr<Scenes::Scene, 1> scene(new Scenes::Scene());
        scene->root = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject(u"Root"_s));
        manager->SetScene(scene);
        viewer = static_cast<PickViewer*>(manager->AddViewer());
        viewer->Resize(100, 80);
        cameraObject = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
        camera = cameraObject->AddComponent<Scenes::Camera>().Get();
        renderer = std::make_unique<Renderers::PathTracing>();
        SetCurrent(this);
    }

    StubHost::~StubHost()
    {
        // Before the scene the slots write to goes.
        StopDecoding();
        ReleaseCameraPreview();
        // Clears the current host only while it is still this one, so a host set later stays
        // registered.
        if (Current() == this)
            SetCurrent(nullptr);
    }

    void StubHost::FinishDecode()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!IsDecoding(), 30000);
    }
}
