#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace Olvren::UI
{
    enum class PromptIcon
    {
        Information,
        Warning,
        Error,
        Question,
    };

    using PromptHandler = std::function<void(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon)>;

    // A message box with an OK button, or the installed handler instead (tests answer it).
    void ShowPrompt(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon);

    // Installs handler (empty restores the real message box) and returns the previous one.
    PromptHandler SetPromptHandler(PromptHandler handler);
}
