/*
 * Drives the three formula dialogs (surface, density volume and procedural texture) through their
 * real windows, with no person at the keyboard. PromptRecorder swaps in a prompt handler that
 * records message boxes instead of showing them. Answer queues a zero-delay timer; once the
 * dialog's modal loop is running, it finds the active FormulaWindow, types into its line edits by
 * object name, then presses accept, Enter, Escape or cancel. Each test therefore calls Answer just
 * before the blocking ShowDialog or CreateFunctionTexture2D call, then checks what came back and
 * which prompts were recorded.
 */
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "UI/Formulas/FormulaWindow.h"
#include "UI/Formulas/Function.h"
#include "UI/Formulas/FunctionTextureWindow.h"
#include "UI/Formulas/FunctionVolume.h"
#include "UI/Windows/Prompt.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    struct Shown
    {
        QString text;
        QString caption;
        PromptIcon icon;
    };

    // Records the message boxes instead of showing them.
    class PromptRecorder
    {
    public:
        PromptRecorder()
        {
            // SetPromptHandler returns the handler it replaces, and the destructor puts that one
            // back, so prompts are recorded only while a recorder is in scope. Each case makes its
            // own recorder, so counts never carry over.
            previous = SetPromptHandler([this](QWidget*, const QString& text, const QString& caption, PromptIcon icon) {
                shown.append({text, caption, icon});
            });
        }
        ~PromptRecorder() { SetPromptHandler(std::move(previous)); }
        QList<Shown> shown;

    private:
        PromptHandler previous;
    };

    // Once the dialog's window is up: fill its boxes by property name, then press the button or key.
    void Answer(const QList<QPair<QString, QString>>& fields, const std::function<void(FormulaWindow*)>& finish)
    {
        // The timer fires only once control reaches an event loop, here the modal loop inside the
        // dialog call that follows, so Answer must come before that call. Fields and finish are
        // captured by value because the caller's temporaries are gone by then.
        QTimer::singleShot(0, [fields, finish] {
            auto* window = qobject_cast<FormulaWindow*>(QApplication::activeModalWidget());
            // A failing QVERIFY here returns from the lambda only, so finish is not called.
            QVERIFY(window);
            for (const auto& [name, text] : fields)
            {
                auto* edit = window->findChild<QLineEdit*>(name);
                QVERIFY2(edit, qPrintable(name));
                // Focus and select-all make the typed text replace the box's default instead of
                // adding to it.
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, text);
            }
            finish(window);
        });
    }

    void ClickAccept(FormulaWindow* w) { QTest::mouseClick(w->AcceptButton(), Qt::LeftButton); }
    void ClickCancel(FormulaWindow* w) { QTest::mouseClick(w->CancelButton(), Qt::LeftButton); }
    // Return goes to the box that last got focus from Answer, or to the window itself when nothing
    // has focus.
    void PressEnter(FormulaWindow* w) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return); }
}

class ExpressionDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void WindowsHaveTheirTitlesSizesAndRows()
    {
        struct Case
        {
            std::function<FormulaWindow*(QObject*)> make;
            QString title;
            QSize size;
            QStringList labels;
            QStringList boxes;
        };
        // Each factory gives its dialog object this parent, so those objects are deleted with it,
        // while the windows are held by unique_ptr.
        QObject parent;
        const Case cases[] = {
            {[](QObject* p) { return (new Function(p))->CreateWindow(nullptr); }, QStringLiteral("函数"), QSize(320, 240),
             {QStringLiteral("表达式：Z="), QStringLiteral("X网格数："), QStringLiteral("Y网格数："), QStringLiteral("X："), QStringLiteral("Y：")},
             {"Expression", "XGrid", "YGrid", "XMin", "XMax", "YMin", "YMax"}},
            {[](QObject* p) { return (new FunctionVolume(p))->CreateWindow(nullptr); }, QStringLiteral("密度体积区域"), QSize(320, 240),
             {QStringLiteral("d(x,y,z)="), QStringLiteral("X："), QStringLiteral("Y："), QStringLiteral("Z：")},
             {"Expression", "XMin", "XMax", "YMin", "YMax", "ZMin", "ZMax"}},
            {[](QObject* p) { return (new FunctionTextureWindow(p))->CreateWindow(nullptr); }, QStringLiteral("过程纹理"), QSize(320, 200),
             {QStringLiteral("R(x,y)="), QStringLiteral("G(x,y)="), QStringLiteral("B(x,y)="), QStringLiteral("A(x,y)=")},
             {"ExpressionR", "ExpressionG", "ExpressionB", "ExpressionA"}},
        };
        for (const Case& c : cases)
        {
            std::unique_ptr<FormulaWindow> window(c.make(&parent));
            QCOMPARE(window->windowTitle(), c.title);
            QCOMPARE(window->size(), c.size);
            QVERIFY(!window->CanResize());
            QVERIFY(!window->ShowInTaskbar());
            QStringList labels;
            for (QLabel* l : window->findChildren<QLabel*>())
                labels << l->text();
            for (const QString& label : c.labels)
                QVERIFY2(labels.contains(label), qPrintable(label));
            for (const QString& box : c.boxes)
                QVERIFY2(window->findChild<QLineEdit*>(box), qPrintable(box));
            window->show();
            // Each shown window is saved as a PNG named by its title in the temp folder for
            // inspection, and the save must succeed.
            QVERIFY(window->grab().save(QDir::temp().filePath(QStringLiteral("olvren-dialog-%1.png").arg(c.title))));
        }
        // Defaults as the boxes show them.
        Function surface;
        std::unique_ptr<FormulaWindow> window(surface.CreateWindow(nullptr));
        // The defaults of 10 grid cells over −1 to 1 are what the boxes show before any typing.
        QCOMPARE(window->findChild<QLineEdit*>("XGrid")->text(), QStringLiteral("10"));
        QCOMPARE(window->findChild<QLineEdit*>("XMin")->text(), QStringLiteral("-1"));
        QCOMPARE(window->findChild<QLineEdit*>("YMax")->text(), QStringLiteral("1"));
    }

    void SurfaceDialogAccepts()
    {
        PromptRecorder prompts;
        Function dialog;
        Answer({{"Expression", "x*y"}, {"XGrid", "4"}, {"YMin", "0"}}, ClickAccept);
        Ptr<Scenes::Model, 1> model = dialog.ShowDialog(nullptr);
        QVERIFY(model);
        // XGrid 4 and the default YGrid 10 give (4 + 1) × (10 + 1) = 55 vertices, and YMin 0 moves
        // the lower y bound to 0.
        QCOMPARE(model->mesh->VertexCount(), 5 * 11);
        QCOMPARE(model->mesh->GetBoundingBox().min.y, 0.0f);
        QVERIFY(prompts.shown.isEmpty());
        // Enter in a box accepts what it shows.
        Function keyed;
        // Only the expression is typed, so PressEnter sends Return to that box and the dialog
        // accepts with the other defaults.
        Answer({{"Expression", "y"}}, PressEnter);
        QVERIFY(keyed.ShowDialog(nullptr));
    }

    void SurfaceDialogRefusals()
    {
        struct Case
        {
            QList<QPair<QString, QString>> fields;
            QString message;
        };
        // An empty field list leaves the expression box as it starts, which fails to parse. 100000
        // × 100000 cells give 100001² ≈ 1e10 vertices, far above the limit named in the message.
        const Case cases[] = {
            {{{"Expression", "x+y+z"}}, QStringLiteral("表达式参数过多")},
            {{{"Expression", "x*"}}, QStringLiteral("分析表达式失败")},
            {{}, QStringLiteral("分析表达式失败")},
            {{{"Expression", "x"}, {"XGrid", "0"}}, QStringLiteral("X网格数和Y网格数必须大于0！")},
            {{{"Expression", "x"}, {"XGrid", "100000"}, {"YGrid", "100000"}}, QStringLiteral("网格过大：顶点数不能超过16777216！")},
            {{{"Expression", "x"}, {"XMin", "1"}}, QStringLiteral("X的范围无效：最小值和最大值必须是不同的有限数！")},
            {{{"Expression", "x"}, {"YMax", "inf"}}, QStringLiteral("Y的范围无效：最小值和最大值必须是不同的有限数！")},
        };
        for (const Case& c : cases)
        {
            PromptRecorder prompts;
            Function dialog;
            Answer(c.fields, ClickAccept);
            // A refusal returns no object and shows exactly one prompt with the shared caption and
            // the Error icon.
            QVERIFY(!dialog.ShowDialog(nullptr));
            QCOMPARE(prompts.shown.size(), 1);
            QCOMPARE(prompts.shown[0].text, c.message);
            QCOMPARE(prompts.shown[0].caption, QStringLiteral("提示"));
            QCOMPARE(prompts.shown[0].icon, PromptIcon::Error);
        }
    }

    void TextureDialog()
    {
        {
            PromptRecorder prompts;
            FunctionTextureWindow dialog;
            // ExpressionB holds only spaces and acts like an empty channel. At (0.5, 0.5) red is
            // 0.5 × 0.5 = 0.25, green and blue are 0, and alpha defaults to 1.
            Answer({{"ExpressionR", "x*y"}, {"ExpressionB", "   "}}, ClickAccept);
            Ptr<Scenes::FunctionTexture<2>, 1> texture = dialog.CreateFunctionTexture2D(nullptr);
            QVERIFY(texture);
            QCOMPARE(dialog.GetParamters(), QStringLiteral("(x,y)"));
            Scenes::Pixel p;
            const float q[2] = {0.5f, 0.5f};
            texture->Evaluate(p, q, 0);
            QCOMPARE(p.r, 0.25f);
            QCOMPARE(p.g, 0.0f);
            QCOMPARE(p.b, 0.0f);
            QCOMPARE(p.a, 1.0f);
            QVERIFY(prompts.shown.isEmpty());
        }
        struct Case
        {
            QList<QPair<QString, QString>> fields;
            QString text, caption;
        };
        // In the second case red is valid but alpha uses three variables, with Y counting as y, so
        // one bad channel refuses the whole texture.
        const Case cases[] = {
            {{{"ExpressionG", "0.5"}}, QStringLiteral("表达式必须含有x、y两个参数！"), QStringLiteral("提示")},
            {{{"ExpressionR", "x*y"}, {"ExpressionA", "x*Y*z"}}, QStringLiteral("表达式必须含有x、y两个参数！"), QStringLiteral("提示")},
            {{{"ExpressionB", "x*(y"}}, QString(), QStringLiteral("分析表达式失败")},
        };
        for (const Case& c : cases)
        {
            PromptRecorder prompts;
            FunctionTextureWindow dialog;
            Answer(c.fields, ClickAccept);
            QVERIFY(!dialog.CreateFunctionTexture2D(nullptr));
            QCOMPARE(prompts.shown.size(), 1);
            QCOMPARE(prompts.shown[0].caption, c.caption);
            // Parse failures put the failure title in the caption. The text is the parser's
            // message followed by CRLF, a position label and the position, so only that separator
            // is checked.
            if (!c.text.isEmpty())
                QCOMPARE(prompts.shown[0].text, c.text);
            else
                QVERIFY(prompts.shown[0].text.contains(QStringLiteral("\r\n位置：")));
        }
    }

    void VolumeDialog()
    {
        {
            PromptRecorder prompts;
            FunctionVolume dialog;
            // Only ZMax is changed, so the bounds reach z = 3 and the other volume settings keep
            // the values the builder gives them.
            Answer({{"Expression", "x*x+y*y+z*z"}, {"ZMax", "3"}}, ClickAccept);
            Ptr<Scenes::Volume, 1> volume = dialog.ShowDialog(nullptr);
            QVERIFY(volume);
            QCOMPARE(volume->bounds.max.z, 3.0f);
            QCOMPARE(volume->absorption.r, 1.0f);
            QCOMPARE(volume->g, 0.0f);
            QVERIFY(prompts.shown.isEmpty());
        }
        struct Case
        {
            QList<QPair<QString, QString>> fields;
            QString text, caption;
        };
        // The volume refuses both two and four variables, and an empty field list fails to parse.
        const Case cases[] = {
            {{{"Expression", "x*y"}}, QStringLiteral("表达式必须含有x、y、z三个参数！"), QStringLiteral("提示")},
            {{{"Expression", "x*y*z*w"}}, QStringLiteral("表达式必须含有x、y、z三个参数！"), QStringLiteral("提示")},
            {{{"Expression", "x*y*z"}, {"ZMin", "1"}}, QStringLiteral("Z的范围无效：最小值和最大值必须是不同的有限数！"), QStringLiteral("提示")},
            {{{"Expression", "x*y*"}}, QString(), QStringLiteral("分析表达式失败")},
            {{}, QString(), QStringLiteral("分析表达式失败")},
        };
        for (const Case& c : cases)
        {
            PromptRecorder prompts;
            FunctionVolume dialog;
            Answer(c.fields, ClickAccept);
            QVERIFY(!dialog.ShowDialog(nullptr));
            QCOMPARE(prompts.shown.size(), 1);
            QCOMPARE(prompts.shown[0].caption, c.caption);
            if (!c.text.isEmpty())
                QCOMPARE(prompts.shown[0].text, c.text);
            else
                QVERIFY(prompts.shown[0].text.contains(QStringLiteral("\r\n位置：")));
        }
    }

    void CancellingAddsNothingAndSaysNothing()
    {
        PromptRecorder prompts;
        Function surface;
        // The Cancel button, the Escape key and Close each dismiss a dialog with nothing created
        // and no prompt.
        Answer({{"Expression", "x*y"}}, ClickCancel);
        QVERIFY(!surface.ShowDialog(nullptr));
        FunctionTextureWindow texture;
        Answer({{"ExpressionR", "x"}}, [](FormulaWindow* w) { QTest::keyClick(w, Qt::Key_Escape); });
        QVERIFY(!texture.CreateFunctionTexture2D(nullptr));
        FunctionVolume volume;
        Answer({}, [](FormulaWindow* w) { w->Close(); });
        QVERIFY(!volume.ShowDialog(nullptr));
        QVERIFY(prompts.shown.isEmpty());
    }

    void UnreadableNumbersKeepTheValue()
    {
        Function dialog;
        std::unique_ptr<FormulaWindow> window(dialog.CreateWindow(nullptr));
        auto* grid = window->findChild<QLineEdit*>("XGrid");
        grid->selectAll();
        // −3 is not a valid grid count, so GetXGrid still reports 10. The 7 typed next is read at
        // once, without accepting.
        QTest::keyClicks(grid, QStringLiteral("-3"));
        QCOMPARE(dialog.GetXGrid(), 10u);
        grid->selectAll();
        QTest::keyClicks(grid, QStringLiteral("7"));
        QCOMPARE(dialog.GetXGrid(), 7u);
    }
};

// QTEST_MAIN provides main with the application object the widgets need.
QTEST_MAIN(ExpressionDialogsTest)
#include "ExpressionDialogsTest.moc"
