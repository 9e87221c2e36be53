#include "MainWindowStubs.h"

#include <QSettings>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace Olvren::UI::Testing
{
    void UseSettingsIn(const QTemporaryDir& dir)
    {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    void ScriptedRenderer::RenderImpl(Scenes::Image*, Scenes::Camera*, Scenes::Sampler*)
    {
        started = true;
        switch (mode)
        {
        case Mode::Finish:
            return;
        case Mode::Fail:
            throw std::runtime_error("scripted failure");
        case Mode::UntilCancelled:
            while (!IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
    }

    QMessageBox::StandardButton ScriptedDialogs::Show(QWidget*, const QString& text, const QString& caption,
                                                      QMessageBox::StandardButtons buttons, QMessageBox::Icon)
    {
        texts << text;
        captions << caption;
        if (!answers.empty())
        {
            QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    }
}
