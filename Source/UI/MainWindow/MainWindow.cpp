/*
 * Runs the main window. It owns the render engine, the scene manager made from it and the scene
 * viewer widget, and builds the preview, hierarchy tree, details panel, status line and menus
 * while also serving as the editor host. A 33 ms timer calls Tick, which advances animation and
 * updates the manager (or only the viewer while a render reads the scene), then turns viewer
 * status into message and progress. The flags isBusy, holdMessage and closeWhenIdle and the sky
 * fields are shared between slots, and UpdateCommands reflects them in the actions. Teardown runs
 * in reverse: input and loads stop first, then the viewer, the manager and the engine go.
 */
#include "UI/MainWindow/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QToolButton>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "Renderers/Renderer.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/MainWindow/RenderProgress.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/MainWindow/SkyInstaller.h"
#include "UI/QtString.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Dialogs.h"
#include "UI/Windows/Message.h"
#include "Viewers/RenderEngine.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

namespace Olvren::UI
{
    namespace
    {
        // The one live main window for Instance(); the destructor clears it only if it still
        // points here.
        MainWindow* instance = nullptr;

        int64_t TickCount()
        {
            using namespace std::chrono;
            // One is added so the result is never 0, which Tick keeps in lastTick to mean no
            // earlier tick.
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
        }

        // A green triangle while stopped, a red square while playing.
        QIcon PlayIcon()
        {
            // The stop pixmap is filled whole, a 16-pixel square; the play one starts transparent
            // for the triangle. The Off and On pixmaps follow the checkable button's state.
            QPixmap play(16, 16), stop(16, 16);
            play.fill(Qt::transparent);
            stop.fill(QColor(0xd0, 0x20, 0x20));
            QPainter painter(&play);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x20, 0xa0, 0x20));
            painter.drawPolygon(QPolygonF({QPointF(3, 1), QPointF(15, 8), QPointF(3, 15)}));
            painter.end();
            QIcon icon;
            icon.addPixmap(play, QIcon::Normal, QIcon::Off);
            icon.addPixmap(stop, QIcon::Normal, QIcon::On);
            return icon;
        }

        QString ErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
    }

    std::unique_ptr<Viewers::RenderEngine> MainWindow::CreateEngine()
    {
        // Always the Direct3D 11 engine type; a null engine ends startup without a message.
        std::unique_ptr<Viewers::RenderEngine> engine(Viewers::CreateRenderEngine(Viewers::RenderEngineType::Direct3D11));
        if (!engine)
            return nullptr;
        String error;
        if (engine->Initialize(Viewers::EngineMode::Hardware, error))
            return engine;
        QString question = QStringLiteral("初始化GPU设备失败！\r\n") + ToQString(error) +
                           QStringLiteral("\r\n\r\n是否要使用CPU进行渲染？");
        // Anything but Yes ends startup with no engine.
        if (Dialogs::Current().Show(nullptr, question, QStringLiteral("错误"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::Question) != QMessageBox::Yes)
            return nullptr;
        // Cleared so a software failure shows only its own text, not the hardware one as well.
        error = String();
        if (engine->Initialize(Viewers::EngineMode::Software, error))
            return engine;
        Dialogs::Current().Show(nullptr,
                                QStringLiteral("初始化CPU设备失败！\r\n") + ToQString(error) +
                                    QStringLiteral("\r\n\r\n点击确定退出！"),
                                QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Critical);
        return nullptr;
    }

    MainWindow* MainWindow::Instance() { return instance; }

    QString MainWindow::CommandLinePath(const QString& argument)
    {
        // Example: a quoted "scene.obj" gives scene.obj; any number of quotes at either end are
        // removed, and an argument made only of quotes gives an empty string.
        if (argument.trimmed().isEmpty())
            return QString();
        qsizetype first = 0, last = argument.size();
        while (first < last && argument[first] == u'"')
            first++;
        while (last > first && argument[last - 1] == u'"')
            last--;
        return argument.mid(first, last - first);
    }

    MainWindow::MainWindow(std::unique_ptr<Viewers::RenderEngine> renderEngine, const QString& skyFolder, QWidget* parent)
        : QMainWindow(parent), engine(std::move(renderEngine)), message(new Message())
    {
        // Set first, so error boxes raised during construction already have this window as parent.
        instance = this;
        setWindowTitle(QStringLiteral("OlvrenRender"));
        resize(1178, 695);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());

        recent.Load();

        manager.reset(engine->CreateSceneManager());
        // A fresh empty scene, so the viewer, tree and editors have a scene before any file opens.
        manager->SetScene(Ptr<Scenes::Scene, 1>(new Scenes::Scene()));
        viewer = new SceneViewer(manager->AddViewer());
        connect(viewer, &SceneViewer::StartRendering, this, &MainWindow::OnStartRendering);
        connect(viewer, &SceneViewer::StopRendering, this, &MainWindow::OnStopRendering);
        connect(viewer, &SceneViewer::SceneChanged, this, &MainWindow::OnSceneChanged);
        connect(viewer, &SceneViewer::SelectedChanged, this, &MainWindow::OnViewerSelectedChanged);
        connect(viewer, &SceneViewer::StatusChanged, this, &MainWindow::UpdateCommands);
        // Editors made from here on find this window as their host.
        EditorHost::SetCurrent(this);

        BuildLayout();
        BuildMenus();
        // Said after the frame that met the refusal, not in the middle of drawing it.
        manager->SetProblemHandler([this](const String& text) {
            QMetaObject::invokeMethod(
                this, [this, line = ToQString(text)]() { AppendLog(MessageLevel::Warning, QStringLiteral("OlvrenRender"), line); },
                Qt::QueuedConnection);
        });

        // The built-in sky is the program's own and quick to read; files beside the program go to a worker,
        // and the scene is drawn with the built-in sky until theirs arrives.
        if (Ptr<Scenes::Skybox, 1> sky = BuiltInSky())
            manager->GetScene()->sky = sky;
        // With no sky files beside the program, the built-in sky stays and no decoder starts.
        if (HasSkyFiles(skyFolder))
            LoadSky(skyFolder);

        // Application-wide, so holdMessage sees clicks and keys aimed at any child widget of this
        // window.
        qApp->installEventFilter(this);
        // About 30 ticks a second.
        timer.setInterval(33);
        connect(&timer, &QTimer::timeout, this, &MainWindow::Tick);
        timer.start();
        UpdateCommands();
        OnSceneChanged();
    }

    MainWindow::~MainWindow()
    {
        // The filter and the timer go first, so no event or tick reaches members being torn down.
        qApp->removeEventFilter(this);
        timer.stop();
        // A focused text box confirms its value when it loses the focus: let it while its editor's host lives.
        if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
            focus->clearFocus();
        // Stop the model reader, then wait for the load (blocking, without spinning) so its posted calls die with us.
        CancelLoad();
        JoinLoad();
        StopDecoding();
        // The sky decoder's work holds a raw engine pointer, so it must go before engine.reset
        // below.
        skyDecoder.reset();
        treeState.reset();
        if (EditorHost::Current() == this)
            EditorHost::SetCurrent(nullptr);
        ReleaseCameraPreview();
        // The viewer cancels and joins its render, then the host destroys the native viewer, before the
        // manager and the engine go.
        delete viewer;
        viewer = nullptr;
        // The manager came from the engine, so it is released first.
        manager.reset();
        engine.reset();
        if (instance == this)
            instance = nullptr;
    }

    // For any handler that is not a model reader the cast is null and this does nothing.
    void MainWindow::CancelLoad()
    {
        // Only model files read in a worker process can be stopped; the volume readers finish quickly.
        if (auto model = DynamicCast<FileHandlers::AssimpHandler>(loadingHandler))
            model->Cancel();
    }

    void MainWindow::JoinLoad()
    {
        // joinable makes a second call, or a window that never loaded anything, harmless.
        if (loadWorker.joinable())
            loadWorker.join();
    }

    void MainWindow::LoadSky(const QString& folder)
    {
        // The sky and its radiance map shown now are remembered, so InstallSky can tell later
        // whether the user replaced or edited them meanwhile.
        interimSky = Scene()->sky;
        auto* sphere = dynamic_cast<Scenes::SkyboxSphere*>(interimSky.Get());
        interimMap = sphere ? sphere->GetRadianceMap() : Ptr<Scenes::Texture<2>, 1>();
        // A new decoder replaces any earlier one.
        skyDecoder = std::make_unique<ImageDecoder>();
        struct Found
        {
            Ptr<Scenes::Skybox, 1> sky;
            QStringList refused;
            // A cube's faces with the preview's copies of them.
            Ptr<Scenes::ImageTexture, 1> faces[6];
            Ptr<Scenes::Image, 1> copies[6];
        };
        auto found = std::make_shared<Found>();
        // A raw pointer is enough here: the destructor resets skyDecoder before the engine.
        const Viewers::RenderEngine* reducer = engine.get();
        skyDecoder->Start(
            [found, folder, reducer](FileHandlers::ImageWorker& worker) {
                // Runs in the decoder's worker; refused collects the reasons for files beside the
                // program that were not used.
                found->sky = ChooseSkyFiles(folder, worker, found->refused);
                // The preview's copies of large faces are made here, so the window never waits for them.
                if (auto* cube = dynamic_cast<Scenes::SkyboxCube*>(found->sky.Get()))
                    for (int i = 0; i < 6; i++)
                        if (auto face = DynamicCast<Scenes::ImageTexture>(cube->Faces[i]); face && face->image)
                        {
                            found->faces[i] = face;
                            // Only the reduction happens here; the copies are registered with the
                            // manager in the completion callback below.
                            found->copies[i] = reducer->ReduceSkyFace(*face->image);
                        }
            },
                          [this, found]() {
                              // A file beside the program that is not used says why, or the user never learns.
                              for (const QString& text : found->refused)
                                  AppendLog(MessageLevel::Warning, QStringLiteral("OlvrenRender"), text);
                              // Only handed over here; InstallSky decides whether it goes in now.
                              arrivedSky = found->sky;
                              for (int i = 0; i < 6; i++)
                                  if (found->faces[i])
                                      manager->SetPreviewCopy(found->faces[i], found->copies[i]);
                              // Nothing usable found: dropping the interim sky ends IsSkyLoading
                              // and leaves the current sky as it is.
                              if (!arrivedSky)
                              {
                                  interimSky = Ptr<Scenes::Skybox, 1>();
                                  interimMap = Ptr<Scenes::Texture<2>, 1>();
                              }
                              // Deferred while a render runs; OnStopRendering calls it again.
                              InstallSky();
                              UpdateCommands();
                              // The idle text changes only when no load, render or held message
                              // owns the status line.
                              if (!isBusy && GetStatus() == ViewerStatus::Normal && !holdMessage)
                                  SetMessage(IdleMessage());
                          });
    }

    void MainWindow::InstallSky()
    {
        // A render reads the sky: the new one waits for it to end.
        if (!arrivedSky || GetStatus() == ViewerStatus::Rendering)
            return;
        // From here the arrived sky is consumed: it is cleared before the checks below, so a sky
        // not installed there is dropped, not retried.
        Ptr<Scenes::Skybox, 1> sky = arrivedSky;
        arrivedSky = Ptr<Scenes::Skybox, 1>();
        const Ptr<Scenes::Skybox, 1> interim = interimSky;
        const Ptr<Scenes::Texture<2>, 1> map = interimMap;
        interimSky = Ptr<Scenes::Skybox, 1>();
        interimMap = Ptr<Scenes::Texture<2>, 1>();
        Scenes::Scene* scene = Scene();
        // With no scene the new sky is discarded.
        if (!scene)
            return;
        if (Scenes::Skybox* current = scene->sky.Get())
        {
            // A sky the user made their own meanwhile stays; the settings of the one shown meanwhile carry over.
            auto* sphere = dynamic_cast<Scenes::SkyboxSphere*>(current);
            // E.g. while the scene still shows the interim sphere with the same radiance map, the
            // new sky replaces it and takes over its enabled flag, intensity and sample count.
            // Another sky object or another map means the user changed it, and it stays. A scene
            // with no sky at all takes the new one as it is.
            if (current != interim.Get() || !sphere || sphere->GetRadianceMap().Get() != map.Get())
                return;
            sky->enabled = current->enabled;
            sky->Intensity = current->Intensity;
            sky->SampleNum = current->SampleNum;
        }
        scene->sky = sky;
        // The "Setting" node lists the sky's editor.
        OnSceneChanged();
    }

    // True also while a finished sky waits for a render to end, so the status and the screenshot
    // run keep waiting for it.
    bool MainWindow::IsSkyLoading() const { return (skyDecoder && skyDecoder->Running()) || arrivedSky; }

    QString MainWindow::IdleMessage() const
    {
        // Texture decoding is named before the sky when both run.
        if (IsDecoding())
            return QStringLiteral("正在加载纹理...");
        if (IsSkyLoading())
            return QStringLiteral("正在加载天空...");
        return QStringLiteral("就绪");
    }

    void MainWindow::DecodingChanged()
    {
        // Decoding starting or ending changes command states, busy listeners and the idle message,
        // so all three are refreshed.
        UpdateCommands();
        emit IsBusyChanged();
        if (!isBusy && GetStatus() == ViewerStatus::Normal && !holdMessage)
            SetMessage(IdleMessage());
    }

    bool MainWindow::eventFilter(QObject* watched, QEvent* event)
    {
        if (holdMessage)
        {
            switch (event->type())
            {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
                // Input to this window: a click, a key, a shortcut, the wheel. The log window and dialogs
                // of their own do not count, so the reason can be read and copied from the log meanwhile.
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this)
                {
                    holdMessage = false;
                    if (GetStatus() == ViewerStatus::Normal && !isBusy)
                        SetMessage(IdleMessage());
                }
                break;
            default:
                break;
            }
        }
        // The filter only watches; every event still goes on to its target.
        return QMainWindow::eventFilter(watched, event);
    }

    void MainWindow::CancelImageCommand()
    {
        // One Esc cancels both the texture decode and the sky decode.
        CancelDecode();
        if (skyDecoder)
            skyDecoder->Cancel();
    }

    // Null once the manager is gone.
    Scenes::Scene* MainWindow::Scene() const { return manager ? manager->GetScene().Get() : nullptr; }

    void MainWindow::ShowException(const QString& text)
    {
        // Logged before the box so the text can still be read after the box closes.
        AppendLog(MessageLevel::Error, QStringLiteral("OlvrenRender"), text);
        Dialogs::Current().Show(this, text, QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Critical);
    }

    void MainWindow::BuildLayout()
    {
        auto* central = new QWidget(this);
        auto* column = new QVBoxLayout(central);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);

        auto* columns = new QSplitter(Qt::Horizontal, central);
        columns->setHandleWidth(2);

        previewArea = new QWidget(columns);
        auto* stack = new QStackedLayout(previewArea);
        // StackAll shows every layer at once; the failure label is lowered under the viewer and
        // shows only where the viewer widget is not visible.
        stack->setStackingMode(QStackedLayout::StackAll);
        auto* failed = new QLabel(QStringLiteral("图形设备初始化失败！"), previewArea);
        failed->setAlignment(Qt::AlignCenter);
        failed->setAutoFillBackground(true);
        failed->setStyleSheet(QStringLiteral("background: black; color: red; font-weight: bold; font-size: 25pt;"));
        viewer->setParent(previewArea);
        stack->addWidget(viewer);
        stack->addWidget(failed);
        stack->setCurrentWidget(viewer);
        failed->lower();

        auto* side = new QSplitter(Qt::Vertical, columns);
        side->setHandleWidth(2);
        tree = new QTreeView(side);
        tree->setObjectName(QStringLiteral("itemslist"));
        tree->setHeaderHidden(true);
        details = new DetailsPanel(side);
        side->setStretchFactor(0, 1);
        side->setStretchFactor(1, 1);
        side->setMinimumWidth(50);

        columns->addWidget(previewArea);
        columns->addWidget(side);
        columns->setStretchFactor(0, 1);
        // Only the preview column grows with the window; the side column keeps its width.
        columns->setStretchFactor(1, 0);
        // 966 and 210 pixels for the default window width of 1178.
        columns->setSizes({1178 - 212, 210});
        // Editor rows are laid out for the interface font; where that is wider than the column, the column
        // grows to show them whole rather than clip them, until the user sizes it by hand.
        connect(columns, &QSplitter::splitterMoved, this, [this] { sideSizedByUser = true; });
        connect(details, &DetailsPanel::WidthWanted, this, [this, columns, side](int wanted) {
            const QList<int> sizes = columns->sizes();
            const int total = sizes.value(0) + sizes.value(1);
            // Once the user drags the splitter, wishes are ignored for good; they are also ignored
            // when the side is already wide enough.
            if (sideSizedByUser || side->width() >= wanted || total <= 0)
                return;
            // The side column takes at most half: with 1176 pixels in total, a wish for 400 gives
            // {776, 400}, and a wish for 700 gives 588 each.
            const int width = std::min(wanted, total / 2);
            columns->setSizes({total - width, width});
        });
        column->addWidget(columns, 1);

        auto* line = new QWidget(central);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(4, 0, 4, 2);
        statusText = new QLabel(line);
        playToggle = new QToolButton(line);
        playToggle->setCheckable(true);
        playToggle->setAutoRaise(true);
        playToggle->setFixedSize(20, 20);
        playToggle->setIconSize(QSize(16, 16));
        playToggle->setIcon(PlayIcon());
        playToggle->setToolTip(QStringLiteral("播放动画"));
        // SetIsPlaying also sets the button back; its equality check ends that loop.
        connect(playToggle, &QToolButton::toggled, this, [this](bool on) { SetIsPlaying(on); });
        timeSlider = new QSlider(Qt::Horizontal, line);
        timeSlider->setFixedWidth(300);
        // The slider counts hundredths of a second: 2.5 s is the range 0..250.
        timeSlider->setRange(0, static_cast<int>(aniDuration * 100));
        connect(timeSlider, &QSlider::valueChanged, this, [this](int value) {
            // Moving the slider during a render changes nothing.
            if (GetStatus() == ViewerStatus::Normal)
                SetCurrentTime(value / 100.0f);
        });
        progressBar = new QProgressBar(line);
        progressBar->setFixedWidth(210);
        // Tenths of a percent, filled by SetProgress.
        progressBar->setRange(0, 1000);
        progressBar->setTextVisible(false);
        row->addWidget(statusText, 1);
        row->addWidget(playToggle);
        row->addWidget(timeSlider);
        row->addWidget(progressBar);
        column->addWidget(line);
        setCentralWidget(central);
    }

    void MainWindow::BuildMenus()
    {
        auto add = [this](const QString& name, const QString& text, const QKeySequence& key, auto slot) {
            auto* action = new QAction(text, this);
            // The object name is the key Action() and UpdateCommands look the action up by.
            action->setObjectName(name);
            if (!key.isEmpty())
                action->setShortcut(key);
            // Window-wide, so the keys work while focus is in the preview.
            action->setShortcutContext(Qt::WindowShortcut);
            // Added to the window, not only to a menu, so shortcuts work for actions in no menu,
            // such as CancelImage.
            addAction(action);
            connect(action, &QAction::triggered, this, [this, slot]() { Guarded([this, slot]() { (this->*slot)(); }); });
            return action;
        };
        QAction* open = add(QStringLiteral("Open"), QStringLiteral("打开"), QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::OpenCommand);
        QAction* save = add(QStringLiteral("Save"), QStringLiteral("保存"), QKeySequence(Qt::CTRL | Qt::Key_S), &MainWindow::SaveCommand);
        add(QStringLiteral("Delete"), QStringLiteral("删除"), QKeySequence(Qt::Key_Delete), &MainWindow::DeleteCommand);
        QAction* reset = add(QStringLiteral("Reset"), QStringLiteral("重置"), QKeySequence(), &MainWindow::ResetCommand);
        QAction* render = add(QStringLiteral("Render"), QStringLiteral("渲染"), QKeySequence(Qt::Key_F5), &MainWindow::RenderCommand);
        QAction* cancel = add(QStringLiteral("CancelRender"), QStringLiteral("取消渲染"), QKeySequence(Qt::Key_Escape),
                              &MainWindow::CancelRenderCommand);
        // Not in a menu: Esc while no render runs. Never enabled together with CancelRender, so the key is
        // never ambiguous.
        add(QStringLiteral("CancelImage"), QStringLiteral("取消"), QKeySequence(Qt::Key_Escape), &MainWindow::CancelImageCommand);
        QAction* log = add(QStringLiteral("Log"), QStringLiteral("日志"), QKeySequence(), &MainWindow::LogCommand);
        auto* close = new QAction(QStringLiteral("关闭"), this);
        close->setObjectName(QStringLiteral("Close"));
        close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
        addAction(close);
        // Close goes straight to QWidget::close; closeEvent decides whether to wait.
        connect(close, &QAction::triggered, this, &QWidget::close);

        QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
        file->addAction(open);
        file->addAction(reset);
        file->addAction(save);
        file->addSeparator();
        recentMenu = file->addMenu(QStringLiteral("最近打开的文件"));
        file->addSeparator();
        file->addAction(close);
        RebuildRecentMenu();

        menuBar()->addMenu(QStringLiteral("查看"))->addAction(log);
        effectsMenu = menuBar()->addMenu(QStringLiteral("效果"));
        RebuildEffectsMenu();
        renderMenu = menuBar()->addMenu(QStringLiteral("渲染"));
        renderMenu->addAction(render);
        renderMenu->addAction(cancel);
        menuBar()->addMenu(QStringLiteral("选项"))->addAction(windowTitle() + QStringLiteral("选项"));
        menuBar()->addMenu(QStringLiteral("帮助"))->addAction(QStringLiteral("关于") + windowTitle());
    }

    void MainWindow::RebuildRecentMenu()
    {
        recentMenu->clear();
        for (const QString& path : recent.Files())
        {
            QAction* entry = recentMenu->addAction(path);
            // Each entry captures its own path by value.
            connect(entry, &QAction::triggered, this, [this, path]() { Guarded([this, path]() { OpenFile(path); }); });
        }
        recentMenu->setEnabled(!recent.Files().isEmpty());
    }

    void MainWindow::RebuildEffectsMenu()
    {
        effectsMenu->clear();
        for (const Effect& effect : viewer->Effects())
        {
            QAction* entry = effectsMenu->addAction(effect.Name());
            entry->setCheckable(true);
            entry->setChecked(effect.Enable());
            // The Effect copy keeps viewer and index, so toggling writes straight to the viewer.
            connect(entry, &QAction::toggled, this, [effect](bool on) { effect.SetEnable(on); });
        }
    }

    // Searched among all children by object name; null for an unknown name, which set below skips.
    QAction* MainWindow::Action(const QString& name) const { return findChild<QAction*>(name); }

    // Reads as Normal once the viewer is gone.
    ViewerStatus MainWindow::GetStatus() const { return viewer ? viewer->GetStatus() : ViewerStatus::Normal; }

    void MainWindow::UpdateCommands()
    {
        if (!viewer)
            return;
        // Worked cases: while rendering, Render is hidden and CancelRender shown; after a render
        // ends (EndRendering), both show and Save is enabled. CancelImage needs Normal and
        // CancelRender needs any other status, so the shared Esc key always has one owner.
        ViewerStatus status = viewer->GetStatus();
        bool normal = status == ViewerStatus::Normal;
        auto set = [this](const char* name, bool enabled) {
            if (QAction* action = Action(QLatin1String(name)))
            {
                // The render entries show only while they can run; a hidden action also stays disabled, so
                // visibility goes first.
                if (qstrcmp(name, "Render") == 0 || qstrcmp(name, "CancelRender") == 0)
                    action->setVisible(enabled);
                action->setEnabled(enabled);
            }
        };
        const bool busy = IsBusy();
        set("Open", !busy && normal);
        set("Save", status == ViewerStatus::EndRendering);
        set("Delete", !busy && normal && GetSelected() && Scene() && GetSelected() != Scene()->root.Get());
        set("Reset", !busy && normal);
        set("Render", !busy && status != ViewerStatus::Rendering);
        set("CancelRender", status != ViewerStatus::Normal);
        set("CancelImage", normal && (IsDecoding() || (skyDecoder && skyDecoder->Running())));
        // Recent files follow the open rules and also need at least one entry.
        recentMenu->setEnabled(!busy && normal && !recent.Files().isEmpty());
        // Nothing animates or edits the scene while a render reads it.
        playToggle->setEnabled(normal);
        timeSlider->setEnabled(normal);
        // The details panel is locked while loading as well as during any non-normal status.
        details->setEnabled(normal && !busy);
    }

    void MainWindow::SetIsBusy(bool value)
    {
        // Listeners and command states update only on a real change.
        if (isBusy == value)
            return;
        isBusy = value;
        emit IsBusyChanged();
        UpdateCommands();
    }

    void MainWindow::SetIsPlaying(bool value)
    {
        if (isPlaying == value)
            return;
        isPlaying = value;
        // Setting the check state re-enters through toggled, which returns at the equality check
        // above.
        playToggle->setChecked(value);
        playToggle->setToolTip(value ? QStringLiteral("停止播放") : QStringLiteral("播放动画"));
        emit IsPlayingChanged();
    }

    void MainWindow::SetAnimationDuration(float value)
    {
        aniDuration = value;
        timeSlider->setRange(0, static_cast<int>(value * 100));
    }

    void MainWindow::SetCurrentTime(float value)
    {
        // ClampTime keeps the value within the animation length; an unchanged value does nothing.
        value = ClampTime(value, aniDuration);
        if (value == currentTime)
            return;
        currentTime = value;
        // Blocked so writing the slider does not come back into SetCurrentTime through
        // valueChanged.
        QSignalBlocker block(timeSlider);
        // E.g. 1.234 s sets the slider to 123.
        timeSlider->setValue(static_cast<int>(value * 100));
        emit CurrentTimeChanged();
    }

    void MainWindow::SetMessage(const QString& value)
    {
        if (msg == value)
            return;
        msg = value;
        statusText->setText(value);
        emit MessageChanged();
    }

    void MainWindow::SetProgress(double value)
    {
        // A load's progress comes from outside the program: a value that is no number shows as 0.
        value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
        // Turning NaN into 0 above also keeps this check working, since NaN never equals the
        // stored value.
        if (progress == value)
            return;
        progress = value;
        // E.g. 0.4567 sets the bar to 456 of 1000 and the title to 45%.
        progressBar->setValue(static_cast<int>(value * 1000));
        UpdateTitle();
        emit ProgressChanged();
    }

    void MainWindow::SetProgressState(ProgressState value)
    {
        if (progressState == value)
            return;
        progressState = value;
        UpdateTitle();
    }

    void MainWindow::UpdateTitle()
    {
        // The task-bar progress of the original has no Linux counterpart; the title carries it instead.
        QString title = QStringLiteral("OlvrenRender");
        // Only Normal and Error change the title; any other state shows the bare name.
        if (progressState == ProgressState::Normal)
            title = QStringLiteral("[%1%] ").arg(static_cast<int>(progress * 100)) + title;
        else if (progressState == ProgressState::Error)
            title = QStringLiteral("[!] ") + title;
        setWindowTitle(title);
    }

    void MainWindow::AppendLog(MessageLevel level, const QString& source, const QString& text)
    {
        message->Append(level, source, text);
    }

    void MainWindow::Tick()
    {
        // No tick while a file loads: neither the scene nor the status is touched.
        if (isBusy)
            return;
        try
        {
            ViewerStatus status = viewer->GetStatus();
            int64_t now = TickCount();
            // The first tick, with lastTick still 0, only records the time, so play never jumps by
            // the whole clock value.
            if (lastTick != 0 && isPlaying && status == ViewerStatus::Normal)
                SetCurrentTime(AdvanceTime(currentTime, aniDuration, now - lastTick));
            lastTick = now;
            BeforeFrame();
            if (status == ViewerStatus::Rendering)
            {
                // The worker reads the scene: draw the filling image without advancing the scene.
                viewer->Viewer()->Update();
            }
            else
                manager->Update(currentTime);

            // Normal keeps the progress at 0 and restores the idle text unless a failure is held.
            // EndRendering keeps it full. Rendering shows the renderer's status, the fraction done
            // and the elapsed time.
            switch (status)
            {
            case ViewerStatus::Normal:
                SetProgress(0);
                if (!holdMessage)
                    SetMessage(IdleMessage());
                break;
            case ViewerStatus::EndRendering:
                SetProgress(1);
                break;
            case ViewerStatus::Rendering: {
                Renderers::Renderer* renderer = viewer->GetRenderer();
                double done = renderer->GetProgress();
                SetMessage(FormatRenderMessage(ToQString(renderer->GetStatus()), done,
                                               static_cast<double>(renderTime.elapsed())));
                SetProgress(done);
                break;
            }
            }
        }
        catch (const std::exception& e)
        {
            // Once until a frame succeeds again: a failing frame would otherwise raise a box every 33 ms.
            if (!tickErrorShown)
            {
                tickErrorShown = true;
                AppendLog(MessageLevel::Error, QStringLiteral("OlvrenRender"), ErrorText(e));
                Dialogs::Current().Show(this, ErrorText(e), QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Critical);
            }
            return;
        }
        // Reached only after a tick without exception, so the next failure shows its box again.
        tickErrorShown = false;
    }

    void MainWindow::OnStartRendering()
    {
        Renderers::Renderer* renderer = viewer->GetRenderer();
        QSizeF size = viewer->GetImageSize();
        QString source = ToQString(renderer->GetType()->GetName());
        // Keeps the last part of a qualified type name: A::B::PathTracer gives PathTracer; a name
        // with no "::" stays whole.
        source = source.mid(source.lastIndexOf(QStringLiteral("::")) + (source.contains(QStringLiteral("::")) ? 2 : 0));
        AppendLog(MessageLevel::Info, source,
                  QStringLiteral("开始渲染...分辨率：%1X%2，每像素采样：%3，最大追踪深度：%4")
                      .arg(static_cast<int>(size.width()))
                      .arg(static_cast<int>(size.height()))
                      .arg(renderer->PixelSample)
                      .arg(renderer->TraceDepth));
        // A held failure reason gives way to the new render.
        holdMessage = false;
        SetMessage(QStringLiteral("正在渲染..."));
        SetProgressState(ProgressState::Normal);
        // Started here; Tick reads the elapsed milliseconds for the message.
        renderTime.start();
        UpdateCommands();
    }

    void MainWindow::OnStopRendering(int result, double seconds)
    {
        Renderers::Renderer* renderer = viewer->GetRenderer();
        QString source = ToQString(renderer->GetType()->GetName());
        source = source.mid(source.lastIndexOf(QStringLiteral("::")) + (source.contains(QStringLiteral("::")) ? 2 : 0));
        MessageLevel level = MessageLevel::Info;
        // Results 0, 1 and 3 set a message; any other value only updates sky and commands below.
        switch (result)
        {
        case 0:
            // Seconds with three decimals, e.g. 12.3456 shows as 12.346.
            SetMessage(QStringLiteral("渲染成功完成，耗时 %1 秒").arg(seconds, 0, 'f', 3));
            SetProgressState(ProgressState::None);
            break;
        case 1:
            SetMessage(QStringLiteral("渲染被取消"));
            SetProgressState(ProgressState::None);
            SetProgress(0);
            break;
        case 3: {
            // A refused scene says why; other failures have nothing the user could act on.
            const QString reason = ToQString(renderer->GetFailure());
            SetMessage(reason.isEmpty() ? QStringLiteral("渲染过程中出现错误") : reason);
            // The next tick would say "就绪" at once; the user is to read why first.
            holdMessage = true;
            SetProgressState(ProgressState::Error);
            level = MessageLevel::Error;
            break;
        }
        default:
            break;
        }
        // The log gets the message just set above.
        if (result == 0 || result == 1 || result == 3)
            AppendLog(level, source, msg);
        // Samples left out of their pixels leave no mark in the picture; the log counts them.
        if (result == 0 || result == 1)
            if (const int64_t dropped = renderer->GetDroppedSamples(); dropped > 0)
                AppendLog(MessageLevel::Warning, source,
                          QStringLiteral("警告：有 %1 个采样的辐射度不是有限数，已从像素中略去！").arg(dropped));
        // A sky that arrived during the render goes in now.
        InstallSky();
        UpdateCommands();
        // Queued, so closeEvent runs again after this slot, when the status is no longer
        // Rendering.
        if (closeWhenIdle)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }

    void MainWindow::closeEvent(QCloseEvent* event)
    {
        // While rendering or loading, the close is refused; a second request while already waiting
        // does nothing more.
        if (viewer && viewer->GetStatus() == ViewerStatus::Rendering)
        {
            event->ignore();
            if (closeWhenIdle)
                return;
            if (Dialogs::Current().Show(this, QStringLiteral("当前正在渲染场景，是否取消渲染并退出？"), QStringLiteral("提示"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes)
            {
                // The window closes when the worker has reported (OnStopRendering), never while it runs.
                closeWhenIdle = true;
                // closeWhenIdle is set before cancelling so OnStopRendering finds it.
                viewer->CancelRender();
            }
            return;
        }
        if (isBusy)
        {
            // The window closes when the load has reported (EndRead), so its results never go nowhere.
            event->ignore();
            if (closeWhenIdle)
                return;
            if (Dialogs::Current().Show(this, QStringLiteral("当前正在加载文件，是否停止加载并退出？"), QStringLiteral("提示"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes)
            {
                closeWhenIdle = true;
                // Only model loads stop early; other loads run to their end before the window
                // closes.
                CancelLoad();
            }
            return;
        }
        timer.stop();
        // A texture or the sky still decoding has nowhere to go.
        StopDecoding();
        if (skyDecoder)
            skyDecoder->Stop();
        // The log window closes with the main one.
        if (message->Window())
            message->Window()->close();
        event->accept();
        // Closed reaches QCoreApplication::quit through the queued connection made in main.
        emit Closed();
    }

    void MainWindow::LogCommand() { message->Show(this); }

    void MainWindow::RenderCommand()
    {
        // Checked here as well as in UpdateCommands.
        if (IsBusy() || viewer->GetStatus() == ViewerStatus::Rendering)
            return;
        // A value typed but not yet confirmed (F5 does not move the focus) is the one the user sees:
        // confirm it before the render reads the settings.
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()); edit && edit->isModified())
        {
            // Cleared first so the value is confirmed once; emitting editingFinished lets whatever
            // is connected store it.
            edit->setModified(false);
            emit edit->editingFinished();
        }
        viewer->StartRender();
    }

    void MainWindow::CancelRenderCommand() { viewer->CancelRender(); }

    void MainWindow::ResetCommand()
    {
        // Reset needs a normal status, no load, and a Yes in the question box.
        if (IsBusy() || viewer->GetStatus() != ViewerStatus::Normal)
            return;
        if (!Ask(QStringLiteral("确定要重置当前场景吗？")))
            return;
        viewer->Reset();
        ForgetCameraOutsideScene();
        OnSceneChanged();
    }

    // EditorHost
    Viewers::Viewer* MainWindow::GetViewer() const { return viewer ? viewer->Viewer() : nullptr; }
    // These accessors return null once the destructor has cleared viewer; the ones below call the
    // viewer directly.
    Scenes::TransformObject* MainWindow::GetSelected() const { return viewer ? viewer->GetSelected() : nullptr; }
    void MainWindow::SetSelected(Scenes::TransformObject* object) { viewer->SetSelected(object); }
    Scenes::Camera* MainWindow::GetCamera() const { return viewer->GetCamera(); }
    Scenes::TransformObject* MainWindow::GetCameraObject() const { return viewer->GetCameraObject(); }
    Renderers::Renderer* MainWindow::GetRenderer() const { return viewer->GetRenderer(); }
    void MainWindow::SetRenderer(Renderers::Renderer* renderer) { viewer->SetRenderer(renderer); }
    QSizeF MainWindow::GetImageSize() { return viewer->GetImageSize(); }
    void MainWindow::SetImageSize(const QSizeF& size) { viewer->SetImageSize(size); }
    void MainWindow::RaiseSelectedPropertyChanged() { viewer->NotifySelectedTransformChanged(); }

    void MainWindow::AdjustCamera(Scenes::TransformObject* object)
    {
        // Framing moves the camera the render is using: wait until it ends.
        if (viewer->GetStatus() == ViewerStatus::Rendering)
            return;
        // Skipped silently during a render.
        viewer->AdjustCamera(object);
    }

    bool MainWindow::Ask(const QString& text)
    {
        // True only for Yes.
        return Dialogs::Current().Show(this, text, QStringLiteral("提示"), QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::Question) == QMessageBox::Yes;
    }

    void MainWindow::Inform(const QString& text, const QString& caption)
    {
        // A plain information box with no icon.
        Dialogs::Current().Show(this, text, caption, QMessageBox::Ok, QMessageBox::NoIcon);
    }

    void MainWindow::ShowError(const QString& text, const QString& caption)
    {
        Dialogs::Current().Show(this, text, caption, QMessageBox::Ok, QMessageBox::Critical);
    }

    // The dialog service's file chooser, parented to this window, with filter passed through.
    QString MainWindow::ChooseOpenFile(const QString& filter) { return Dialogs::Current().OpenFile(this, filter); }
}
