/*
 * Scripts how a test renderer behaves and how message boxes are answered, and redirects settings
 * into a temporary directory.
 */
#include "MainWindowStubs.h"

#include <QSettings>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace Olvren::UI::Testing
{
    void UseSettingsIn(const QTemporaryDir& dir)
    {
        // Both formats are redirected because QSettings keeps a separate user path for each, so
        // whichever store the program opens lands in dir.
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    void ScriptedRenderer::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        // Set before any mode runs, so a test can see the render began even when it then fails.
        started = true;
        switch (mode)
        {
        case Mode::Finish:
            return;
        case Mode::Fail:
            throw std::runtime_error("scripted failure");
        case Mode::UntilCancelled:
            // Polls every millisecond, so a cancel ends the render within about that time.
            while (!IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        case Mode::BrokenSamples:
            Renderer::RenderImpl(image, camera, sampler);
            return;
        }
    }

    Scenes::Color ScriptedRenderer::Li(Ray&, Random&, Reflection::MemoryArena&) const
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return Scenes::Color(nan, nan, nan);
    }

    QMessageBox::StandardButton ScriptedDialogs::Show(QWidget*, const QString& text, const QString& caption,
                                                      QMessageBox::StandardButtons buttons, QMessageBox::Icon)
    {
        texts << text;
        captions << caption;
        // Queued answers are used in order; once the queue is empty an Ok box gets Ok and any
        // other gets No, even if No is not one of its buttons.
        if (!answers.empty())
        {
            QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    }
}
