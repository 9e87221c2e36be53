/*
 * Tests the frameless CustomWindow: its static border hit test and maximized geometry, hit testing
 * on a shown window that has a menu header, caption buttons that follow the resize and taskbar
 * settings, and dialog keys that end ShowDialog with a result.
 */
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "UI/Windows/CustomWindow.h"

using namespace Olvren::UI;

class CustomWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void BorderHitTest()
    {
        // The cases trace a two-pixel border on a 100 by 50 window: columns 0, 1, 98 and 99 and
        // rows 0, 1, 48 and 49 hit an edge, while (2, 2) and (97, 47) lie just inside.
        const QSize size(100, 50);
        struct Case
        {
            QPoint point;
            int expected;
        };
        const Case cases[] = {
            {{0, 0}, CustomWindow::HitTopLeft},
            {{1, 49}, CustomWindow::HitBottomLeft},
            {{0, 20}, CustomWindow::HitLeft},
            {{99, 1}, CustomWindow::HitTopRight},
            {{98, 48}, CustomWindow::HitBottomRight},
            {{98, 20}, CustomWindow::HitRight},
            {{50, 1}, CustomWindow::HitTop},
            {{50, 48}, CustomWindow::HitBottom},
            {{2, 2}, CustomWindow::HitNowhere},
            {{97, 47}, CustomWindow::HitNowhere},
        };
        for (const Case& c : cases)
            QVERIFY2(CustomWindow::BorderHitTest(size, c.point) == c.expected, qPrintable(QString("(%1, %2)").arg(c.point.x()).arg(c.point.y())));
    }

    void MaximizedWindowSitsInsideTheWorkArea()
    {
        // A maximized window is inset one pixel on each side of the work area: 1920 by 1040 at the
        // origin becomes (1, 1) sized 1918 by 1038, and the offset origin moves the same way.
        QCOMPARE(CustomWindow::MaximizedGeometry(QRect(0, 0, 1920, 1040)), QRect(1, 1, 1918, 1038));
        QCOMPARE(CustomWindow::MaximizedGeometry(QRect(1920, 30, 1280, 994)), QRect(1921, 31, 1278, 992));
    }

    void HitTestFindsCaptionIconAndHeader()
    {
        CustomWindow window;
        window.setWindowTitle(QStringLiteral("函数"));
        auto* menu = new QMenuBar;
        menu->addMenu(QStringLiteral("文件"));
        window.SetHeader(menu);
        window.SetContent(new QLineEdit);
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The left edge resizes, the icon near the top left opens the system menu, and the empty
        // title area drags.
        QCOMPARE(window.HitTest(QPoint(0, 100)), int(CustomWindow::HitLeft));
        QCOMPARE(window.HitTest(QPoint(10, 12)), int(CustomWindow::HitSystemMenu));
        QCOMPARE(window.HitTest(QPoint(200, 12)), int(CustomWindow::HitCaption));
        // Mapped from the menu bar itself, so the check holds wherever the header is laid out.
        const QPoint inMenu = menu->mapTo(&window, QPoint(5, menu->height() / 2));
        QCOMPARE(window.HitTest(inMenu), int(CustomWindow::HitClient));
        QCOMPARE(window.HitTest(QPoint(200, 100)), int(CustomWindow::HitClient));
        // With resizing off, the same edge point that hit HitLeft counts as client area.
        window.SetCanResize(false);
        QCOMPARE(window.HitTest(QPoint(0, 100)), int(CustomWindow::HitClient));
        QVERIFY(window.grab().save(QDir::temp().filePath("olvren-customwindow.png")));
    }

    void CaptionButtonsFollowTheirCommands()
    {
        CustomWindow window;
        window.resize(300, 100);
        window.show();
        QToolButton* buttons[3] = {};
        // Buttons are found by tooltip, so these strings must match the ones CustomWindow sets.
        for (QToolButton* b : window.findChildren<QToolButton*>())
        {
            if (b->toolTip() == QStringLiteral("最小化"))
                buttons[0] = b;
            else if (b->toolTip() == QStringLiteral("最大化"))
                buttons[1] = b;
            else if (b->toolTip() == QStringLiteral("关闭"))
                buttons[2] = b;
        }
        QVERIFY(buttons[0] && buttons[1] && buttons[2]);
        QVERIFY(buttons[0]->isVisible() && buttons[1]->isVisible() && buttons[2]->isVisible());
        window.SetCanResize(false);
        QVERIFY(!buttons[0]->isVisible() && !buttons[1]->isVisible() && buttons[2]->isVisible());
        window.SetCanResize(true);
        // Without resizing, minimize and maximize hide; leaving the taskbar hides only minimize,
        // while close stays in both cases.
        window.SetShowInTaskbar(false);
        QVERIFY(!buttons[0]->isVisible() && buttons[1]->isVisible());

        const QRect normal = window.geometry();
        // Maximize toggles: the second call brings back the geometry saved before the first.
        window.Maximize();
        QCOMPARE(window.geometry(), CustomWindow::MaximizedGeometry(window.screen()->availableGeometry()));
        window.Maximize();
        QCOMPARE(window.geometry(), normal);
    }

    void DialogKeysAndResult()
    {
        struct Case
        {
            int key;
            bool expected;
        };
        const Case cases[] = {{Qt::Key_Return, true}, {Qt::Key_Enter, true}, {Qt::Key_Escape, false}};
        for (const Case& c : cases)
        {
            QWidget owner;
            owner.resize(500, 400);
            owner.show();
            CustomWindow dialog(&owner);
            dialog.SetDialogKeys(true);
            dialog.SetShowInTaskbar(false);
            auto* edit = new QLineEdit;
            dialog.SetContent(edit);
            dialog.resize(200, 100);
            // Queued on a zero timer so the key arrives once ShowDialog is waiting; Return and
            // Enter accept, Escape refuses, and the dialog must be hidden afterwards.
            QTimer::singleShot(0, edit, [edit, &c] {
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key(c.key));
            });
            QCOMPARE(dialog.ShowDialog(), c.expected);
            QCOMPARE(dialog.DialogResult(), std::optional<bool>(c.expected));
            QVERIFY(!dialog.isVisible());
        }
        // Closing without a choice is not an acceptance.
        CustomWindow dialog;
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.Close(); });
        QVERIFY(!dialog.ShowDialog());
        QVERIFY(!dialog.DialogResult().has_value());
    }
};

QTEST_MAIN(CustomWindowTest)
#include "CustomWindowTest.moc"
