#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextBrowser>

#include "Core/MessageLevel.h"

class QTextDocument;
class QWidget;

namespace Olvren::UI
{
    class CustomWindow;

    // The program's log: time-stamped, coloured paragraphs, shown on request in a window that
    // is made once and afterwards only hidden and shown, so closing it loses nothing. It keeps
    // the latest MaxParagraphs entries (one paragraph each, whatever line breaks its text holds), each
    // text cut at MaxTextLength characters, so that a long session of loads and renders does not make
    // it grow without end.
    class Message : public QObject
    {
        Q_OBJECT

    public:
        static constexpr int MaxParagraphs = 5000;
        static constexpr int MaxTextLength = 8192;

        explicit Message(QObject* parent = nullptr);
        ~Message() override;

        // Interface thread only; workers post their messages there first.
        void Append(MessageLevel level, const QString& source, const QString& text);
        // Makes the window ("日志") on first use with owner as its owner, then shows it.
        void Show(QWidget* owner);
        void ClearCommandExecuted();

        QTextDocument* Document() const noexcept { return doc; }
        CustomWindow* Window() const noexcept { return win; }
        QTextBrowser* Viewer() const noexcept { return view; }

        // The text colour of a level: dark green, orange and red; invalid for other levels.
        static QColor LevelColor(MessageLevel level);

    private:
        void MakeWindow(QWidget* owner);

        QPointer<CustomWindow> win;
        QPointer<QTextBrowser> view;
        QTextDocument* doc;
    };
}
