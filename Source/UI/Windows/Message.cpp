/*
 * Keeps the log in a QTextDocument owned by the Message object, with undo off and a block cap so
 * that the oldest entries fall away. Append writes each entry as one block (time, source, a line
 * break, then the text in its level's colour) and scrolls any open viewer to the end. The viewer
 * window is built on the first Show, and later calls reparent it if needed and bring it forward.
 * QPointers let the object notice when its owner destroys the window or viewer.
 */
#include "UI/Windows/Message.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScreen>

#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include "UI/Windows/CustomWindow.h"

namespace Olvren::UI
{
    namespace
    {
        QFont LogFont()
        {
            QFont font;
            font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
            font.setPixelSize(12);
            return font;
        }

        // The document counts paragraphs: a text's own line breaks become breaks within the entry's one
        // paragraph, so that the log keeps entries, not lines.
        QString OneParagraph(QString text)
        {
            // "\r\n" is replaced first so that it becomes one line separator, not two.
            text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
            for (QChar breaking : {QChar(u'\r'), QChar(u'\n'), QChar(QChar::ParagraphSeparator)})
                text.replace(breaking, QChar::LineSeparator);
            // The document's frame marks would open frames of their own.
            for (char16_t frame : {u'\uFDD0', u'\uFDD1'})
                text.replace(QChar(frame), QChar::ReplacementCharacter);
            return text;
        }

        // The viewer's context menu: copy, select all and "清空".
        class LogView final : public QTextBrowser
        {
        public:
            LogView(QWidget* parent, Message* log) : QTextBrowser(parent), log(log) {}

        protected:
            void contextMenuEvent(QContextMenuEvent* event) override
            {
                QMenu menu(this);
                QAction* copy = menu.addAction(QStringLiteral("复制"), this, &QTextEdit::copy);
                // Copy is enabled only when there is a selection; clear empties the shared
                // document through Message.
                copy->setEnabled(textCursor().hasSelection());
                menu.addAction(QStringLiteral("全选"), this, &QTextEdit::selectAll);
                menu.addSeparator();
                menu.addAction(QStringLiteral("清空"), log, &Message::ClearCommandExecuted);
                menu.exec(event->globalPos());
            }

        private:
            Message* log;
        };
    }

    Message::Message(QObject* parent) : QObject(parent), doc(new QTextDocument(this))
    {
        doc->setDefaultFont(LogFont());
        // With undo off, the document keeps no history of text that later falls away.
        doc->setUndoRedoEnabled(false);
        // The oldest paragraphs give way.
        doc->setMaximumBlockCount(MaxParagraphs);
    }

    Message::~Message()
    {
        // The window belongs to its owner; it must not keep showing a document that is gone.
        if (view)
            view->setDocument(nullptr);
    }

    QColor Message::LevelColor(MessageLevel level)
    {
        switch (level)
        {
        case MessageLevel::Info:
            return QColor(0x00, 0x64, 0x00);
        case MessageLevel::Warning:
            return QColor(0xFF, 0xA5, 0x00);
        case MessageLevel::Error:
            return QColor(0xFF, 0x00, 0x00);
        }
        // Levels outside the switch give an invalid colour, and Append then leaves the text in the
        // default colour.
        return QColor();
    }

    void Message::Append(MessageLevel level, const QString& source, const QString& text)
    {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        // An empty document already has one empty block, so the first entry uses it instead of
        // leaving a blank line on top.
        if (!doc->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const QTextCharFormat plain;
        cursor.insertText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), plain);
        cursor.insertText(QStringLiteral(" "), plain);
        cursor.insertText(source, plain);
        // A line separator, not a new block, so the entry stays one paragraph and MaxParagraphs
        // counts entries.
        cursor.insertText(QString(QChar::LineSeparator), plain);
        QTextCharFormat textFormat;
        const QColor color = LevelColor(level);
        if (color.isValid())
            textFormat.setForeground(color);
        // Longer texts are cut first: a 10000-character text keeps 8192 characters plus the
        // ellipsis.
        cursor.insertText(OneParagraph(text.size() > MaxTextLength ? text.left(MaxTextLength) + QStringLiteral("…") : text),
                          textFormat);
        // Moving the viewer's cursor to the end scrolls it to the newest entry.
        if (view)
            view->moveCursor(QTextCursor::End);
    }

    void Message::ClearCommandExecuted()
    {
        // After clearing, the document is empty again, so the next Append adds no leading block.
        doc->clear();
    }

    void Message::MakeWindow(QWidget* owner)
    {
        // The owner parents the window, so the window dies with it; win then reads null and the
        // next Show builds a new one.
        win = new CustomWindow(owner);
        win->setWindowTitle(QStringLiteral("日志"));
        win->SetShowInTaskbar(false);
        // Esc calls close(), which hides the window while the document stays with this object.
        win->SetEscapeCloses(true);
        win->resize(600, 400);
        auto* browser = new LogView(win, this);
        browser->setObjectName(QStringLiteral("DOC"));
        browser->setFrameShape(QFrame::NoFrame);
        browser->setDocument(doc);
        // Anchors in the text do not replace the log document when clicked.
        browser->setOpenLinks(false);
        view = browser;
        win->SetContent(browser);
        if (owner)
        {
            const QRect area = owner->window()->frameGeometry();
            win->move(area.center() - QPoint(win->width() / 2, win->height() / 2));
        }
    }

    void Message::Show(QWidget* owner)
    {
        if (!win)
            MakeWindow(owner);
        else if (owner && win->parentWidget() != owner)
        {
            // The current flags are passed along because setParent with a parent alone resets a
            // widget's window flags.
            const Qt::WindowFlags flags = win->windowFlags();
            win->setParent(owner, flags);
        }
        win->show();
        // Raising and activating bring a window that is already open to the front.
        win->raise();
        win->activateWindow();
    }
}
