/*
 * Shows a modal OK message box, unless a replacement handler has been installed. The handler lives
 * in a function-local static. ShowPrompt checks that handler on every call, and SetPromptHandler
 * swaps it.
 */
#include "UI/Windows/Prompt.h"

#include <QMessageBox>

namespace Olvren::UI
{
    namespace
    {
        PromptHandler& CurrentHandler()
        {
            // Starts empty, so prompts use the real message box until SetPromptHandler installs a
            // handler.
            static PromptHandler handler;
            return handler;
        }
    }

    void ShowPrompt(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon)
    {
        // A non-empty handler replaces the box entirely; nothing is shown.
        if (const PromptHandler& handler = CurrentHandler())
        {
            handler(parent, text, caption, icon);
            return;
        }
        // Information is the default for any value the switch does not list.
        QMessageBox::Icon boxIcon = QMessageBox::Information;
        switch (icon)
        {
        case PromptIcon::Information:
            boxIcon = QMessageBox::Information;
            break;
        case PromptIcon::Warning:
            boxIcon = QMessageBox::Warning;
            break;
        case PromptIcon::Error:
            boxIcon = QMessageBox::Critical;
            break;
        case PromptIcon::Question:
            boxIcon = QMessageBox::Question;
            break;
        }
        QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
        // Blocks until the user closes the box.
        box.exec();
    }

    PromptHandler SetPromptHandler(PromptHandler handler)
    {
        // The old handler is moved out before the new one is installed, so the caller can restore
        // it later.
        PromptHandler previous = std::move(CurrentHandler());
        CurrentHandler() = std::move(handler);
        return previous;
    }
}
