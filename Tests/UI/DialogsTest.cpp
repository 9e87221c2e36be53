/*
 * Exercises three dialog helpers. ToQtFilter turns a pipe-separated list of name|pattern pairs
 * into Qt's "name (patterns);;name (patterns)" filter form. FilterExtension gives the extension a
 * save appends for a given entry index. QtDialogs::Show answers a message box from the
 * OLVREN_DIALOG_ANSWER environment variable instead of waiting for a click.
 */
#include <QtTest>

#include "Dialogs.h"

using namespace Olvren::UI;

class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void FiltersBecomeQtFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        // Each name is kept whole, even when it already holds brackets, and its pattern follows in
        // brackets; the two entries are joined with ";;".
        QTest::newRow("save filter head") << QStringLiteral("高动态图片(*.exr)|*.exr|JPEG文件|*.jpg")
                                          << QStringLiteral("高动态图片(*.exr) (*.exr);;JPEG文件 (*.jpg)");
        // The ';' between patterns becomes a space inside the single bracket.
        QTest::newRow("several patterns") << QStringLiteral("纹理图片|*.exr;*.png")
                                          << QStringLiteral("纹理图片 (*.exr *.png)");
        // A trailing name with no pattern after it ("b") is dropped, so only the complete pair
        // remains.
        QTest::newRow("odd entry ignored") << QStringLiteral("a|*.a|b") << QStringLiteral("a (*.a)");
        QTest::newRow("empty") << QString() << QString();
    }

    void FiltersBecomeQtFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(ToQtFilter(filter), qt);
    }

    // The extension a save adds follows the chosen entry; patterns that are no single extension add none.
    void EntryExtensions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("extension");
        QTest::newRow("first") << 0 << QStringLiteral(".exr");
        // Entry 2 holds "*.png;*.PNG", and the save still adds a single lower-case ".png".
        QTest::newRow("third") << 2 << QStringLiteral(".png");
        // Entry 3 is "*.*", which names no single extension, so nothing is added.
        QTest::newRow("wildcard") << 3 << QString();
        QTest::newRow("past the end") << 4 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void EntryExtensions()
    {
        QFETCH(int, index);
        QFETCH(QString, extension);
        QString filter = QStringLiteral("E|*.exr|H|*.hdr|P|*.png;*.PNG|A|*.*");
        QCOMPARE(FilterExtension(filter, index), extension);
    }

    void EnvironmentAnswersMessageBoxes()
    {
        // The variable is set before the dialogs object is built and is removed at the end, so no
        // other test gets automatic answers.
        qputenv("OLVREN_DIALOG_ANSWER", "no");
        QtDialogs dialogs;
        QCOMPARE(dialogs.Show(nullptr, QStringLiteral("?"), QStringLiteral("提示"), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Question),
                 QMessageBox::No);
        // A box without the wanted button gets its own.
        QCOMPARE(dialogs.Show(nullptr, QStringLiteral("!"), QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Critical),
                 QMessageBox::Ok);
        qunsetenv("OLVREN_DIALOG_ANSWER");
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
