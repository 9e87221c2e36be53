#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "Dialogs.h"
#include "MainWindow.h"
#include "Prompt.h"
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
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            Olvren::UI::Dialogs::Current().Show(Olvren::UI::MainWindow::Instance(), text, QStringLiteral("错误"),
                                                QMessageBox::Ok, QMessageBox::Critical);
        }
    };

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

    // The standard buttons speak the program's language.
    QTranslator qtbase;
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtbase);

    SetPromptHandler([](QWidget* parent, const QString& text, const QString& caption, PromptIcon icon) {
        Dialogs::Current().Show(parent, text, caption, QMessageBox::Ok, ToIcon(icon));
    });

    std::unique_ptr<Olvren::Viewers::RenderEngine> engine = MainWindow::CreateEngine();
    if (!engine)
        return 0;
    MainWindow window(std::move(engine), QCoreApplication::applicationDirPath());
    QObject::connect(&window, &MainWindow::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();

    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
    {
        QString path = MainWindow::CommandLinePath(arguments[1]);
        if (!path.isEmpty())
            window.OpenFile(path);
    }
    return app.exec();
}
