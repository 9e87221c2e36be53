/*
 * Test doubles that let editor code run without a window or graphics device. StubHost answers
 * EditorHost calls from public fields a test sets beforehand (status, busy, answer, fileToOpen,
 * the function model and texture) and records what editors do in counters and string lists. Its
 * RecordingManager notes every resource created or removed but hands back none. The PickViewer it
 * creates counts frames, remembers the last picked point and returns a scripted pick result.
 */
#pragma once

#include <QSizeF>
#include <QStringList>
#include <memory>
#include <vector>

#include "Renderers/PathTracing.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "UI/Editors/EditorHost.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI::EditorTesting
{
    // A viewport with settable matrices and a scripted pick answer.
    class PickViewer final : public Viewers::Viewer
    {
    public:
        explicit PickViewer(Viewers::SceneManager* manager) : Viewer(manager) {}
        void OnResize(int, int) override {}
        void Render() override { frames++; }
        bool SetWindow(Viewers::PresentTarget* t) override
        {
            target = t;
            return true;
        }
        void ClearSelection() override {}
        bool SetSharedSurface(void*) override { return false; }
        void DrawQuad(Viewers::Shader*) override {}
        // Copies pickHit into hit only when a hit pointer is given and pickModelHit is set;
        // pickResult is returned either way, null unless a test sets it.
        Scenes::Component* Pick(int x, int y, Scenes::Vertex* hit) override
        {
            lastPick = {x, y};
            if (hit && pickModelHit)
                *hit = pickHit;
            return pickResult;
        }
        // Keeps each matrix with its inverse, so code reading either form sees a consistent view
        // and projection.
        void SetMatrices(const Math::Matrix& v, const Math::Matrix& p)
        {
            view = v;
            inverseView = v.Invert();
            projection = p;
            inverseProjection = p.Invert();
        }
        Scenes::Component* pickResult = nullptr;
        Scenes::Vertex pickHit{};
        bool pickModelHit = true;
        // Stays -1, -1 until the first Pick call.
        std::pair<int, int> lastPick{-1, -1};
        Viewers::PresentTarget* target = nullptr;
        int frames = 0;
    };

    class RecordingManager final : public Viewers::SceneManager
    {
    public:
        // Built with no render engine.
        RecordingManager() : SceneManager(nullptr) {}
        void PrepareFrame() override {}
        void ClearResources() override {}
        Viewers::Viewer* CreateViewer() override { return new PickViewer(this); }
        void DrawMesh(Scenes::Mesh*) override {}
        // Logs the type as an int together with its key and returns null, so callers never receive
        // a device resource.
        void* CreateResource(Viewers::ResourceType type, void* key) override
        {
            created.push_back({static_cast<int>(type), key});
            return nullptr;
        }
        void* GetResource(Viewers::ResourceType, void*) override { return nullptr; }
        // Always reports success; a key removed twice is recorded twice.
        bool RemoveResource(void* key) override
        {
            removed.push_back(key);
            return true;
        }
        void SetBounds(const Scenes::BoundingBox& b) { bounds = b; }
        std::vector<std::pair<int, void*>> created;
        std::vector<void*> removed;
    };

    // The scene viewer and main window as the editors see them, with scripted dialog answers.
    class StubHost final : public EditorHost
    {
    public:
        StubHost();
        ~StubHost() override;

        ViewerStatus GetStatus() const override { return status; }
        // Also busy while a texture decode runs, so FinishDecode is the way for a test to clear
        // that state.
        bool IsBusy() const override { return busy || IsDecoding(); }
        Viewers::SceneManager* GetSceneManager() const override { return manager.get(); }
        Viewers::Viewer* GetViewer() const override { return viewer; }
        Scenes::TransformObject* GetSelected() const override { return selected; }
        void SetSelected(Scenes::TransformObject* object) override
        {
            selected = object;
            selectionChanges++;
        }
        Scenes::Camera* GetCamera() const override { return camera; }
        Scenes::TransformObject* GetCameraObject() const override { return cameraObject.Get(); }
        Renderers::Renderer* GetRenderer() const override { return renderer.get(); }
        // Takes ownership of r and deletes the renderer held before.
        void SetRenderer(Renderers::Renderer* r) override { renderer.reset(r); }
        QSizeF GetImageSize() override { return imageSize; }
        void SetImageSize(const QSizeF& size) override { imageSize = size; }
        void RaiseSelectedPropertyChanged() override { selectedPropertyChanges++; }
        void AdjustCamera(Scenes::TransformObject* object) override { adjusted = object; }
        // Records only the path; the item argument is ignored.
        void Open(const QString& path, TransformObjectItem*) override { opened.append(path); }

        // Every question is recorded and gets the same answer, true by default, until a test
        // changes answer.
        bool Ask(const QString& text) override
        {
            questions.append(text);
            return answer;
        }
        // Information and errors share one list as caption|text, so a test tells them apart only
        // by caption.
        void Inform(const QString& text, const QString& caption) override { messages.append(caption + "|" + text); }
        void ShowError(const QString& text, const QString& caption) override { messages.append(caption + "|" + text); }
        void AppendLog(MessageLevel, const QString&, const QString& text) override { log.append(text); }
        // Waits for the texture being decoded to arrive in its slot (or be refused).
        void FinishDecode();
        QString ChooseOpenFile(const QString& filter) override
        {
            filters.append(filter);
            return fileToOpen;
        }
        // Hands out the same preset pointer on every call, null unless a test sets it.
        Ptr<Scenes::Model, 1> ShowFunctionModelDialog() override { return functionModel; }
        Ptr<Scenes::Texture<2>, 1> ShowFunctionTextureDialog() override { return functionTexture; }

        // Dereferences the manager's scene, which the constructor sets.
        Scenes::Scene& Scene() { return *manager->GetScene(); }
        Scenes::TransformObject* Root() { return manager->GetScene()->root.Get(); }

        std::unique_ptr<RecordingManager> manager;
        PickViewer* viewer = nullptr;
        Ptr<Scenes::TransformObject, 1> cameraObject;
        Scenes::Camera* camera = nullptr;
        std::unique_ptr<Renderers::Renderer> renderer;
        QSizeF imageSize{800, 600};
        ViewerStatus status = ViewerStatus::Normal;
        bool busy = false;
        Scenes::TransformObject* selected = nullptr;
        Scenes::TransformObject* adjusted = nullptr;
        int selectionChanges = 0;
        int selectedPropertyChanges = 0;
        bool answer = true;
        QStringList questions, messages, filters, opened, log;
        QString fileToOpen;
        Ptr<Scenes::Model, 1> functionModel;
        Ptr<Scenes::Texture<2>, 1> functionTexture;
    };
}
