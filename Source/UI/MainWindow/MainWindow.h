#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <thread>

#include "Core/MessageLevel.h"
#include "Core/Ptr.h"
#include "FileHandlers/FileHandler.h"
#include "Scenes/Textures/Texture.h"
#include "UI/Editors/EditorHost.h"
#include "UI/MainWindow/RecentFiles.h"

class QAction;
class QToolButton;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QTreeView;

namespace Olvren::Scenes
{
    class Scene;
    class Skybox;
    class TransformObject;
}

namespace Olvren::Viewers
{
    class RenderEngine;
    class SceneManager;
}

namespace Olvren::UI
{
    class DetailsPanel;
    class ImageDecoder;
    class Message;
    class SceneViewer;

    // Task-bar progress states; Linux has no task-bar progress, so the window title shows them.
    enum class ProgressState
    {
        None = 0,
        Indeterminate = 1,
        Normal = 2,
        Error = 3,
        Paused = 4,
    };

    // The program's one window and its controller: owns the preview engine, the scene manager, the scene
    // viewer and the log; binds the commands; runs the 33 ms tick that animates and draws the scene and
    // reports render progress; loads files and keeps the recent-file list.
    //
    // Threads: the UI thread owns the scene while no render or load runs. A load runs on one worker at a
    // time (IsBusy) and a render on another (the viewer's status); while either runs, nothing edits the
    // scene, and a render's scene is not even animated. Workers never touch widgets or the scene they do not
    // own: they hand their messages and results back by queued calls to this window (or the viewer), and the
    // window joins them before it goes away, so no late call reaches a freed object. Images for texture slots
    // and the sky files beside the program are decoded the same way (ImageDecoder): while a texture decodes
    // nothing edits the scene (IsBusy), but the preview keeps drawing; the start-up sky edits nothing until it
    // arrives, and then waits for a running render to end.
    class MainWindow : public QMainWindow, public EditorHost
    {
        Q_OBJECT

    public:
        // Creates the preview engine on the hardware device, asking before it falls back to the software
        // device; null when the program should end (the user said no, or neither device works).
        static std::unique_ptr<Viewers::RenderEngine> CreateEngine();

        // Takes the engine. folder is where the start-up sky is looked for (the program's folder).
        MainWindow(std::unique_ptr<Viewers::RenderEngine> engine, const QString& skyFolder, QWidget* parent = nullptr);
        ~MainWindow() override;

        static MainWindow* Instance();
        // The file named on the command line: empty when blank, double quotes trimmed from both ends.
        static QString CommandLinePath(const QString& argument);

        SceneViewer* Viewer() const noexcept { return viewer; }
        Scenes::Scene* Scene() const;
        Message* Log() const noexcept { return message.get(); }
        QTreeView* Tree() const noexcept { return tree; }

        // A model file is being loaded.
        bool GetIsBusy() const noexcept { return isBusy; }
        // The sky files beside the program are still being decoded (or the sky waits for a render to end).
        bool IsSkyLoading() const;
        bool IsPlaying() const noexcept { return isPlaying; }
        void SetIsPlaying(bool value);
        float AnimationDuration() const noexcept { return aniDuration; }
        void SetAnimationDuration(float value);
        float CurrentTime() const noexcept { return currentTime; }
        void SetCurrentTime(float value);
        QString StatusMessage() const { return msg; }
        double Progress() const noexcept { return progress; }
        ProgressState GetProgressState() const noexcept { return progressState; }
        const QStringList& RecentFileList() const { return recent.Files(); }

        // Opens (no parent: replaces the scene's content) or imports under parent; true when a load started.
        bool OpenFile(const QString& path, Scenes::TransformObject* parent = nullptr);
        // The open-file dialog filter of every loadable format, with the all-formats entry first.
        static QString MakeFilter();
        // Rebuilds the tree, keeping the selection.
        void OnSceneChanged();
        QAction* Action(const QString& name) const;

        // One tick of the 33 ms timer; public so tests can step it.
        void Tick();
        // Refreshes which commands are enabled (and which render entries are visible).
        void UpdateCommands();

        // EditorHost
        ViewerStatus GetStatus() const override;
        bool IsBusy() const override { return isBusy || IsDecoding(); }
        Viewers::SceneManager* GetSceneManager() const override { return manager.get(); }
        Viewers::Viewer* GetViewer() const override;
        Scenes::TransformObject* GetSelected() const override;
        void SetSelected(Scenes::TransformObject* object) override;
        Scenes::Camera* GetCamera() const override;
        Scenes::TransformObject* GetCameraObject() const override;
        Renderers::Renderer* GetRenderer() const override;
        void SetRenderer(Renderers::Renderer* renderer) override;
        QSizeF GetImageSize() override;
        void SetImageSize(const QSizeF& size) override;
        void RaiseSelectedPropertyChanged() override;
        void AdjustCamera(Scenes::TransformObject* object) override;
        void Open(const QString& path, TransformObjectItem* parent) override;
        bool Ask(const QString& text) override;
        void Inform(const QString& text, const QString& caption = QString()) override;
        void ShowError(const QString& text, const QString& caption) override;
        QString ChooseOpenFile(const QString& filter) override;
        QString ModelFilter() const override { return MakeFilter(); }
        QWidget* DialogOwner() override { return this; }
        void AppendLog(MessageLevel level, const QString& source, const QString& text) override;

        // The commands.
        void OpenCommand();
        void SaveCommand();
        void DeleteCommand();
        void ResetCommand();
        void RenderCommand();
        void CancelRenderCommand();
        // Esc while no render runs: ends the decoding of a texture and of the sky files.
        void CancelImageCommand();
        void LogCommand();

    signals:
        void IsBusyChanged();
        void MessageChanged();
        void ProgressChanged();
        void CurrentTimeChanged();
        void IsPlayingChanged();
        // The window really closed (not a refused or deferred close).
        void Closed();

    protected:
        void closeEvent(QCloseEvent* event) override;
        void DecodingChanged() override;
        // Watches the application's input for the user's next action in this window.
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        void BuildLayout();
        void BuildMenus();
        void RebuildRecentMenu();
        void RebuildEffectsMenu();
        void SetIsBusy(bool value);
        void SetMessage(const QString& value);
        void SetProgress(double value);
        void SetProgressState(ProgressState value);
        void UpdateTitle();
        void OnStartRendering();
        void OnStopRendering(int result, double seconds);
        void OnViewerSelectedChanged();
        void OnTreeSelectionChanged();
        void EndRead(Scenes::TransformObject* parent, const QString& error, Ptr<Scenes::TransformObject, 1> result);
        void JoinLoad();
        void CancelLoad();
        void ConnectTree();
        void ShowCommands(const std::shared_ptr<TransformObjectItem>& item, const QPoint& where);
        // Runs a command, turning an error it raises into a message instead of letting it reach the loop.
        template <class F>
        void Guarded(F&& command)
        {
            try
            {
                command();
            }
            catch (const std::exception& e)
            {
                ShowException(QString::fromUtf8(e.what()));
            }
            catch (...)
            {
                ShowException(QStringLiteral("未知错误"));
            }
            UpdateCommands();
        }
        void ShowException(const QString& text);
        void LoadSky(const QString& folder);
        void InstallSky();
        QString IdleMessage() const;

        std::unique_ptr<Viewers::RenderEngine> engine;
        std::unique_ptr<Viewers::SceneManager> manager;
        SceneViewer* viewer = nullptr;
        std::unique_ptr<Message> message;
        QTreeView* tree = nullptr;
        DetailsPanel* details = nullptr;
        QWidget* previewArea = nullptr;
        QLabel* statusText = nullptr;
        QToolButton* playToggle = nullptr;
        QSlider* timeSlider = nullptr;
        QProgressBar* progressBar = nullptr;
        QMenu* recentMenu = nullptr;
        QMenu* effectsMenu = nullptr;
        QMenu* renderMenu = nullptr;
        QTimer timer;
        RecentFiles recent;

        QString msg;
        ProgressState progressState = ProgressState::None;
        double progress = 0;
        bool isBusy = false;
        bool isPlaying = false;
        float aniDuration = 100;
        float currentTime = 0;
        int64_t lastTick = 0;
        QElapsedTimer renderTime;
        bool closeWhenIdle = false;
        bool sideSizedByUser = false;
        bool tickErrorShown = false;
        // The status line holds a failed render's reason until the user's next action in the window.
        bool holdMessage = false;
        std::thread loadWorker;
        // The handler of the running load, kept on this thread so closing can stop its reader.
        Ptr<FileHandlers::FileHandler, 1> loadingHandler;
        std::unique_ptr<ImageDecoder> skyDecoder;
        // The decoded start-up sky until the scene may take it.
        Ptr<Scenes::Skybox, 1> arrivedSky;
        // The built-in sky that the scene is drawn with while the sky files decode, and its map as it was made:
        // the arriving sky takes its place (and its settings) unless the user gave it another map meanwhile.
        Ptr<Scenes::Skybox, 1> interimSky;
        Ptr<Scenes::Texture<2>, 1> interimMap;

        struct TreeState;
        struct TreeStateDeleter
        {
            void operator()(TreeState* state) const;
        };
        std::unique_ptr<TreeState, TreeStateDeleter> treeState;
    };
}
