#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"

using namespace Olvren;
using namespace Olvren::UI;

class MessageTest : public QObject
{
    Q_OBJECT

    // The colour of the first character of text within the log.
    static QColor ColourOf(QTextDocument* doc, const QString& text)
    {
        // Reads the format one character past the match start, because a cursor's charFormat
        // belongs to the character before its position; a missing text or a character with no
        // foreground brush gives an invalid colour.
        const QTextCursor found = doc->find(text);
        if (found.isNull())
            return QColor();
        QTextCursor at(doc);
        at.setPosition(found.selectionStart() + 1);
        const QBrush brush = at.charFormat().foreground();
        return brush.style() == Qt::NoBrush ? QColor() : brush.color();
    }

private slots:
    void LevelsHaveTheirColours()
    {
        QCOMPARE(Message::LevelColor(MessageLevel::Info), QColor(0, 100, 0));
        QCOMPARE(Message::LevelColor(MessageLevel::Warning), QColor(255, 165, 0));
        QCOMPARE(Message::LevelColor(MessageLevel::Error), QColor(255, 0, 0));
        // A level outside the three known ones has no colour.
        QVERIFY(!Message::LevelColor(static_cast<MessageLevel>(7)).isValid());
    }

    void ParagraphHoldsTimeSourceAndColouredText()
    {
        Message log;
        log.Append(MessageLevel::Info, QStringLiteral("加载"), QStringLiteral("info text"));
        log.Append(MessageLevel::Warning, QStringLiteral("来源"), QStringLiteral("warning text"));
        log.Append(MessageLevel::Error, QStringLiteral("渲染"), QStringLiteral("error text"));
        log.Append(static_cast<MessageLevel>(9), QStringLiteral("x"), QStringLiteral("other text"));
        QTextDocument* doc = log.Document();
        QCOMPARE(doc->blockCount(), 4);
        const QString second = doc->findBlockByNumber(1).text();
        // One block per entry: the time and source come first, split from the text by a line
        // separator rather than by a new block.
        const QStringList lines = second.split(QChar::LineSeparator);
        QCOMPARE(lines.size(), 2);
        // The time as hh:mm:ss, then a space and the source.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d 来源$")).match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("warning text"));
        QCOMPARE(ColourOf(doc, QStringLiteral("info text")), QColor(0, 100, 0));
        QCOMPARE(ColourOf(doc, QStringLiteral("warning text")), QColor(255, 165, 0));
        QCOMPARE(ColourOf(doc, QStringLiteral("error text")), QColor(255, 0, 0));
        QVERIFY(!ColourOf(doc, QStringLiteral("other text")).isValid());
        // The time and source line keeps the default colour.
        QVERIFY(!ColourOf(doc, QStringLiteral("来源")).isValid());
    }

    void ClosingTheWindowKeepsTheLog()
    {
        QWidget owner;
        owner.resize(800, 600);
        owner.show();
        Message log;
        log.Append(MessageLevel::Info, QStringLiteral("a"), QStringLiteral("first"));
        log.Show(&owner);
        CustomWindow* window = log.Window();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("日志"));
        QCOMPARE(window->size(), QSize(600, 400));
        QVERIFY(window->isVisible());
        QVERIFY(!window->ShowInTaskbar());
        // Escape only hides the window; the checks below show the same window returns holding both
        // entries in the same document.
        QTest::keyClick(log.Viewer(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        log.Append(MessageLevel::Warning, QStringLiteral("b"), QStringLiteral("second"));
        log.Show(&owner);
        QCOMPARE(log.Window(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(log.Viewer()->document(), log.Document());
        QVERIFY(log.Viewer()->toPlainText().contains(QStringLiteral("first")));
        QVERIFY(log.Viewer()->toPlainText().contains(QStringLiteral("second")));
        QVERIFY(window->grab().save(QDir::temp().filePath("olvren-log.png")));
        // Clearing empties the document the viewer shows.
        log.ClearCommandExecuted();
        QVERIFY(log.Document()->isEmpty());
    }

    // A long session keeps the latest paragraphs, each of a bounded length, also after "清空".
    void TheLogKeepsItsLatestParagraphs()
    {
        Message log;
        // The second round checks that the limits still hold after clearing.
        for (int round = 0; round < 2; round++)
        {
            for (int i = 0; i < Message::MaxParagraphs + 20; i++)
                log.Append(MessageLevel::Info, QStringLiteral("a"), QStringLiteral("line %1").arg(i));
            log.Append(MessageLevel::Error, QStringLiteral("a"), QString(Message::MaxTextLength * 4, u'x'));
            QTextDocument* doc = log.Document();
            QCOMPARE(doc->blockCount(), Message::MaxParagraphs);
            QVERIFY(doc->firstBlock().text().endsWith(QStringLiteral("line 21")));
            // A text four times too long keeps its first MaxTextLength characters, followed by an
            // ellipsis.
            QCOMPARE(doc->lastBlock().text().split(QChar::LineSeparator).at(1), QString(Message::MaxTextLength, u'x') + QStringLiteral("…"));
            log.ClearCommandExecuted();
        }
    }

    // The log keeps entries, whatever line breaks a text holds: a message of thousands of lines is one
    // entry and pushes out only the oldest one, and its lines stay lines.
    void AnEntryOfManyLinesIsOneEntry()
    {
        struct Case
        {
            const char* what;
            QString line, breaking;
            bool breaksLines = true;
        } cases[] = {
            {"line feeds", QStringLiteral("a"), QStringLiteral("\n")},
            {"carriage returns and line feeds", QStringLiteral("a"), QStringLiteral("\r\n")},
            {"carriage returns", QStringLiteral("a"), QStringLiteral("\r")},
            {"paragraph separators", QStringLiteral("a"), QString(QChar::ParagraphSeparator)},
            {"empty lines", QString(), QStringLiteral("\n")},
            // The document's own frame marks in a text are no line breaks and must open no frames.
            {"frame marks", QStringLiteral("a"), QString(QChar(u'\uFDD0')) + QChar(u'\uFDD1'), false},
        };
        for (const Case& c : cases)
        {
            Message log;
            // MaxParagraphs - 1 entries, then the long one and last, make MaxParagraphs + 1, so
            // exactly one entry, entry 0, must go.
            for (int i = 0; i < Message::MaxParagraphs - 1; i++)
                log.Append(MessageLevel::Info, QStringLiteral("s"), QStringLiteral("entry %1").arg(i));
            QString many;
            for (int i = 0; i < Message::MaxParagraphs + 10; i++)
                many += c.line + c.breaking;
            // Kept within MaxTextLength, so cutting the text plays no part in the count of lines.
            log.Append(MessageLevel::Error, QStringLiteral("s"), many.left(Message::MaxTextLength));
            log.Append(MessageLevel::Info, QStringLiteral("s"), QStringLiteral("last"));
            QTextDocument* doc = log.Document();
            QVERIFY2(doc->blockCount() == Message::MaxParagraphs, c.what);
            QVERIFY2(doc->firstBlock().text().endsWith(QStringLiteral("entry 1")), c.what);
            QVERIFY2(doc->lastBlock().text().endsWith(QStringLiteral("last")), c.what);
            const QStringList lines = doc->lastBlock().previous().text().split(QChar::LineSeparator);
            // The time and source, then one line per line of the text.
            if (c.breaksLines)
            {
                // More lines than the smaller of MaxParagraphs and the number of line-and-break
                // pairs that fit in MaxTextLength, three characters each for a followed by a
                // carriage return and line feed, so one entry holds more lines than the paragraph
                // limit.
                QVERIFY2(lines.size() > std::min<qsizetype>(Message::MaxParagraphs, Message::MaxTextLength / (c.line.size() + c.breaking.size())), c.what);
                // The first text line equals c.line, empty in the empty-lines case, so a carriage
                // return followed by a line feed makes one break, not two.
                QVERIFY2(lines.at(1) == c.line, c.what);
            }
            else
                QVERIFY2(lines.size() == 2, c.what);
        }
    }
};

QTEST_MAIN(MessageTest)
#include "MessageTest.moc"
