#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <vector>

#include "Renderers/Renderer.h"
#include "UI/Windows/Dialogs.h"
#include "Viewers/RenderEngine.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI::Testing
{
    // Points the program's settings into dir, so a test never reads or changes the user's recent files.
    void UseSettingsIn(const QTemporaryDir& dir);

    // A viewport that draws nothing; it counts its frames.
    class StubViewer final : public Viewers::Viewer
    {
    public:
        explicit StubViewer(Viewers::SceneManager* manager) : Viewer(manager) {}
        void OnResize(int, int) override {}
        void Render() override { frames++; }
        bool SetWindow(Viewers::PresentTarget*) override { return true; }
        void ClearSelection() override {}
        bool SetSharedSurface(void*) override { return false; }
        void DrawQuad(Viewers::Shader*) override {}
        Scenes::Component* Pick(int, int, Scenes::Vertex*) override { return nullptr; }
        int frames = 0;
    };

    class StubManager final : public Viewers::SceneManager
    {
    public:
        explicit StubManager(Viewers::RenderEngine* engine) : SceneManager(engine) {}
        // Set to make every frame raise, as a broken device would.
        static inline bool failFrames = false;
        void PrepareFrame() override
        {
            if (failFrames)
                throw std::runtime_error("frame failed");
        }
        void ClearResources() override {}
        Viewers::Viewer* CreateViewer() override { return new StubViewer(this); }
        void DrawMesh(Scenes::Mesh*) override {}
        void* CreateResource(Viewers::ResourceType, void*) override { return nullptr; }
        void* GetResource(Viewers::ResourceType, void*) override { return nullptr; }
        bool RemoveResource(void*) override { return false; }
    };

    class StubEngine final : public Viewers::RenderEngine
    {
    public:
        bool Initialize(Viewers::EngineMode mode, String&) override
        {
            this->mode = mode;
            return true;
        }
        Viewers::EngineMode GetMode() override { return mode; }
        Viewers::SceneManager* CreateSceneManager() override { return new StubManager(this); }
        Viewers::EngineMode mode = Viewers::EngineMode::Hardware;
    };

    // A renderer whose render finishes at once, fails, runs until it is cancelled, or renders every row with
    // samples whose radiance is not a number.
    class ScriptedRenderer final : public Renderers::Renderer
    {
    public:
        enum class Mode
        {
            Finish,
            Fail,
            UntilCancelled,
            BrokenSamples,
        };
        explicit ScriptedRenderer(Mode mode, bool floatImage = true) : mode(mode), floatImage(floatImage) {}
        String GetDisplayName() const override { return String(u"Scripted"); }
        bool UsesFloatImage() const override { return floatImage; }
        Scenes::Color Li(Ray&, Random&, Reflection::MemoryArena&) const override;

        Mode mode;
        bool floatImage;
        std::atomic<bool> started{false};

    protected:
        void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler) override;
    };

    // Answers message boxes from a queue (Ok, or No for questions, when it runs dry) and records them.
    class ScriptedDialogs final : public Dialogs
    {
    public:
        ScriptedDialogs() { Dialogs::Install(this); }
        ~ScriptedDialogs() override { Dialogs::Install(nullptr); }
        QMessageBox::StandardButton Show(QWidget*, const QString& text, const QString& caption,
                                         QMessageBox::StandardButtons buttons, QMessageBox::Icon) override;
        QString OpenFile(QWidget*, const QString& filter) override
        {
            filters << filter;
            return openAnswer;
        }
        QString SaveFile(QWidget*, const QString& filter, const QString&, const QString& proposed) override
        {
            filters << filter;
            proposedNames << proposed;
            return saveAnswer;
        }

        std::deque<QMessageBox::StandardButton> answers;
        QStringList texts, captions, filters, proposedNames;
        QString openAnswer, saveAnswer;
    };
}
