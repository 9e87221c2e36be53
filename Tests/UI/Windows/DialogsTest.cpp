#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "UI/Windows/Dialogs.h"

using namespace Olvren::UI;

class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void FiltersBecomeQtFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("save filter head") << QStringLiteral("高动态图片(*.exr)|*.exr|JPEG文件|*.jpg")
                                          << QStringLiteral("高动态图片(*.exr) (*.exr);;JPEG文件 (*.jpg)");
        QTest::newRow("several patterns") << QStringLiteral("纹理图片|*.exr;*.png")
                                          << QStringLiteral("纹理图片 (*.exr *.png)");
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
        QTest::newRow("third") << 2 << QStringLiteral(".png");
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

    // The dialog puts its default suffix on a bare name before the program sees it; choosing another
    // entry used to leave that suffix, so a render saved as PNG became an EXR file.
    void SaveNameTakesTheChosenEntrysExtension_data()
    {
        QTest::addColumn<int>("entriesDown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("default entry") << 0 << QStringLiteral("render") << QStringLiteral("render.exr");
        QTest::newRow("PNG entry") << 2 << QStringLiteral("render") << QStringLiteral("render.png");
        QTest::newRow("JPEG entry") << 3 << QStringLiteral("render") << QStringLiteral("render.jpg");
        QTest::newRow("typed extension stays") << 2 << QStringLiteral("shot.jpg") << QStringLiteral("shot.jpg");
    }

    void SaveNameTakesTheChosenEntrysExtension()
    {
        QFETCH(int, entriesDown);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        bool driven = false;
        // Acts as the user does once the dialog shows: picks the entry in the type list, types a name, saves.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&]() {
            for (QWidget* w : QApplication::topLevelWidgets())
            {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible() || driven)
                    continue;
                driven = true;
                dialog->setDirectory(dir.path());
                auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // Closed either way: a dialog left open would keep the test waiting for ever.
                if (!types || !name)
                    dialog->reject();
                QVERIFY(types && name);
                for (int i = 0; i < entriesDown; i++)
                    QTest::keyClick(types, Qt::Key_Down);
                name->setText(typed);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        poll.start(20);
        QString path = QtDialogs().SaveFile(
            nullptr, QStringLiteral("E(*.exr)|*.exr|H(*.hdr)|*.hdr|P(PNG)|*.png|JPEG|*.jpg"), QStringLiteral(".exr"),
            QStringLiteral("Root"));
        QVERIFY(driven);
        QCOMPARE(QFileInfo(path).fileName(), saved);
    }

    void EnvironmentAnswersMessageBoxes()
    {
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
