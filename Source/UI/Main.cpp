/*
 * Starts the program with an application object that turns exceptions escaping event delivery into
 * an error box, and a translator for Qt's standard buttons. It routes prompts to the dialog
 * service, then creates the render engine and the main window. It can also open a file from the
 * first argument and run an unattended screenshot. The engine must exist before the window, which
 * takes ownership of it; when no engine can be made, the program ends with code 0 before any
 * window appears.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "Renderers/Renderer.h"
#include "UI/Editors/UIBase.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/Windows/Dialogs.h"
#include "UI/Windows/Prompt.h"
#include <QAction>
#include "Viewers/RenderEngine.h"

namespace
{
    // Last line of defence: an error that escapes a slot or an event handler is shown, and the program
    // goes on, instead of unwinding through the event loop.
    class Application : public QApplication
    {
    public:
        using QApplication::QApplication;

        bool notify(QObject* receiver, QEvent* event) override
        {
            try
            {
                // Returning false after a report tells Qt the event was not handled; the event
                // loop itself keeps running.
                return QApplication::notify(receiver, event);
            }
            catch (const std::exception& e)
            {
                Report(QString::fromUtf8(e.what()));
            }
            catch (...)
            {
                Report(QStringLiteral("未知错误"));
            }
            return false;
        }

    private:
        static void Report(const QString& text)
        {
            // Written to stderr first so the text survives even without a window; before the main
            // window exists, Instance() is null and the box gets a null parent.
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            Olvren::UI::Dialogs::Current().Show(Olvren::UI::MainWindow::Instance(), text, QStringLiteral("错误"),
                                                QMessageBox::Ok, QMessageBox::Critical);
        }
    };

    // Unattended runs (the screenshot test): with OLVREN_SCREENSHOT=FILE.png the program waits until no load
    // or image decode runs and the preview has drawn for OLVREN_SCREENSHOT_DELAY milliseconds (default 2000), saves what the
    // screen shows and ends. With OLVREN_SCREENSHOT_RENDER=WIDTHxHEIGHT it first renders the view at that size
    // with 4 samples per pixel and waits for the render to end.
    void ScheduleScreenshot(Olvren::UI::MainWindow& window)
    {
        using namespace Olvren::UI;
        // An unset or empty variable turns the whole feature off, so normal runs create no timer.
        QString path = qEnvironmentVariable("OLVREN_SCREENSHOT");
        if (path.isEmpty())
            return;
        bool ok = false;
        // ok is false when the variable is unset or not a number, and the delay then falls back to
        // 2000 ms.
        int delay = qEnvironmentVariableIntValue("OLVREN_SCREENSHOT_DELAY", &ok);
        if (!ok)
            delay = 2000;
        // E.g. 1280x720 splits into two parts and turns rendering on; an unset variable splits
        // into one empty part, so render stays false.
        QStringList size = qEnvironmentVariable("OLVREN_SCREENSHOT_RENDER").split(u'x');
        bool render = size.size() == 2;
        auto* poll = new QTimer(&window);
        auto* idle = new QElapsedTimer();
        // Heap state shared by the timer's calls, freed when the timer, a child of the window, is
        // destroyed.
        auto* rendered = new bool(false);
        QObject::connect(poll, &QTimer::destroyed, [idle, rendered]() {
            delete idle;
            delete rendered;
        });
        QObject::connect(poll, &QTimer::timeout, &window, [&window, path, delay, poll, idle, render, size, rendered]() {
            // Any work in flight restarts the quiet period, so the delay counts from the last
            // moment something was still running.
            if (window.GetIsBusy() || window.IsDecoding() || window.IsSkyLoading() || window.GetStatus() == ViewerStatus::Rendering)
            {
                idle->invalidate();
                return;
            }
            if (!idle->isValid())
                idle->start();
            if (idle->elapsed() < delay)
                return;
            // The render runs once. After triggering it the quiet period starts over, and the busy
            // check above keeps the shot waiting while the render is in progress.
            if (render && !*rendered)
            {
                *rendered = true;
                window.Viewer()->SetImageSize(QSizeF(size[0].toInt(), size[1].toInt()));
                window.GetRenderer()->PixelSample = 4;
                window.Action(QStringLiteral("Render"))->trigger();
                idle->invalidate();
                return;
            }
            // Stopped before saving so no later tick takes a second shot.
            poll->stop();
            QScreen* screen = window.screen();
            // Grabs the whole of the window's screen when it has one, otherwise only the window's
            // own contents.
            QPixmap shot = screen ? screen->grabWindow(0) : window.grab();
            bool saved = shot.save(path);
            std::fprintf(stderr, "screenshot %s: %s (%s)\n", saved ? "saved" : "failed", path.toUtf8().constData(),
                         window.StatusMessage().toUtf8().constData());
            // Exit code 0 only when the file was written.
            QCoreApplication::exit(saved ? 0 : 1);
        });
        poll->start(100);
    }

    // Any prompt icon not listed here maps to the information icon.
    QMessageBox::Icon ToIcon(Olvren::UI::PromptIcon icon)
    {
        switch (icon)
        {
        case Olvren::UI::PromptIcon::Warning:
            return QMessageBox::Warning;
        case Olvren::UI::PromptIcon::Error:
            return QMessageBox::Critical;
        case Olvren::UI::PromptIcon::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::Information;
        }
    }
}

int main(int argc, char** argv)
{
    using namespace Olvren::UI;
    Application app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Olvren"));
    QApplication::setApplicationName(QStringLiteral("OlvrenRender"));
    QApplication::setWindowIcon(QIcon(UIBase::LoadImage(130)));

    // The standard buttons speak the program's language.
    QTranslator qtbase;
    // Without a matching translation file the translator is not installed and the buttons keep
    // Qt's default texts.
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtbase);

    SetPromptHandler([](QWidget* parent, const QString& text, const QString& caption, PromptIcon icon) {
        Dialogs::Current().Show(parent, text, caption, QMessageBox::Ok, ToIcon(icon));
    });

    std::unique_ptr<Olvren::Viewers::RenderEngine> engine = MainWindow::CreateEngine();
    // Null means initialization failed or the user declined the software fallback; the dialogs
    // have already said so.
    if (!engine)
        return 0;
    MainWindow window(std::move(engine), QCoreApplication::applicationDirPath());
    // Queued, so quit runs after closeEvent has returned and the window has finished closing.
    QObject::connect(&window, &MainWindow::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();

    QStringList arguments = QCoreApplication::arguments();
    // Only the first argument is used; quotes around it are stripped, and an empty result opens
    // nothing.
    if (arguments.size() > 1)
    {
        QString path = MainWindow::CommandLinePath(arguments[1]);
        if (!path.isEmpty())
            window.OpenFile(path);
    }
    // Scheduled after the file open starts, so the screenshot waits for that load through the busy
    // check.
    ScheduleScreenshot(window);
    return app.exec();
}
