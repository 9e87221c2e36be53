/*
 * Drives RendererEditor over a StubHost to check image sizing, the renderer choice and the
 * sampling settings. The editor starts at 800 x 600 with the ratio lock on. With the lock on,
 * writing one side recomputes the other from the locked ratio. Sizes past the image limit are
 * refused with one host message each. Switching renderer swaps the host's renderer object but
 * carries the settings over and announces the change once.
 */
#include <QSignalSpy>
#include <QTest>

#include "Renderers/Filters.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Support/EditorStubs.h"
#include "UI/Editors/RendererEditor.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::EditorTesting;

class RendererEditorTest : public QObject
{
    Q_OBJECT
private slots:
    void ratioLock_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::addColumn<bool>("writeWidth");
        QTest::addColumn<int>("value");
        QTest::addColumn<QSize>("expected");
        // At 800 x 600 the ratio is 4:3: width 400 gives height 400 * 3 / 4 = 300, and height 300
        // gives width 400.
        QTest::newRow("width, locked") << true << true << 400 << QSize(400, 300);
        QTest::newRow("height, locked") << true << false << 300 << QSize(400, 300);
        // A side of zero or less makes the image 1 x 1.
        QTest::newRow("width 0 gives 1 x 1") << true << true << 0 << QSize(1, 1);
        QTest::newRow("height -5 gives 1 x 1") << true << false << -5 << QSize(1, 1);
        // Width 1 would give a height of 0.75, and the height is kept at 1 rather than rounded
        // down to 0.
        QTest::newRow("width 1 never a 0 height") << true << true << 1 << QSize(1, 1);
        // Unlocked, only the written side changes, so the other keeps 600 or 800.
        QTest::newRow("width, unlocked") << false << true << 400 << QSize(400, 600);
        QTest::newRow("height, unlocked") << false << false << 100 << QSize(800, 100);
    }

    void ratioLock()
    {
        QFETCH(bool, lock);
        QFETCH(bool, writeWidth);
        QFETCH(int, value);
        QFETCH(QSize, expected);
        StubHost host;
        RendererEditor editor(&host);
        QVERIFY(editor.ScaleLock());
        editor.SetScaleLock(lock);
        if (writeWidth)
            editor.SetImageWidth(value);
        else
            editor.SetImageHeight(value);
        QCOMPARE(QSize(editor.ImageWidth(), editor.ImageHeight()), expected);
        // None of these sizes count as out of range, so no message is posted.
        QVERIFY(host.messages.isEmpty());
    }

    void sizeBeyondImageLimitsIsRefused()
    {
        StubHost host;
        RendererEditor editor(&host);
        // 70000 is refused: the width stays 800 and one message is posted.
        editor.SetImageWidth(70000);
        QCOMPARE(editor.ImageWidth(), 800);
        QCOMPARE(host.messages.size(), 1);
        QVERIFY(host.messages[0].contains("图像尺寸超出范围"));
        editor.SetScaleLock(false);
        // A width of 60000 alone is accepted, but 60000 x 60000 is refused: the height stays 600
        // and a second message is posted.
        editor.SetImageWidth(60000);
        editor.SetImageHeight(60000);
        QCOMPARE(QSize(editor.ImageWidth(), editor.ImageHeight()), QSize(60000, 600));
        QCOMPARE(host.messages.size(), 2);
    }

    void lockRecomputesRatioWhenTurnedOn()
    {
        StubHost host;
        RendererEditor editor(&host);
        editor.SetScaleLock(false);
        // Unlocked, the height changes to 400 and the width stays 800.
        editor.SetImageHeight(400);
        // Turning the lock on takes the ratio from the current size, 800 / 400 = 2, so width 100
        // then gives height 50.
        editor.SetScaleLock(true);
        QCOMPARE(editor.Ratio(), 2.0f);
        editor.SetImageWidth(100);
        QCOMPARE(editor.ImageHeight(), 50);
    }

    void switchingRendererKeepsSettings()
    {
        StubHost host;
        RendererEditor editor(&host);
        QCOMPARE(editor.Renderers(), (QStringList{"Debugger", "AmbientOcclusion", "PhotonMaping", "PathTracing",
                                                  "BidirectionalPathTracing"}));
        QCOMPARE(editor.Renderer(), QString("PathTracing"));
        editor.SetPixelSample(16);
        editor.SetAdaptiveSampling(false);
        editor.SetTraceDepth(9);
        editor.SetFilter("GaussianFilter");
        // The old renderer pointer is kept to show that switching replaces the object.
        Renderers::Renderer* before = host.GetRenderer();
        QSignalSpy announced(&editor, &UIBase::PropertyChanged);
        editor.SetRenderer("PhotonMaping");
        QVERIFY(host.GetRenderer() != before);
        QVERIFY(dynamic_cast<Renderers::PhotonMaping*>(host.GetRenderer()));
        QCOMPARE(editor.PixelSample(), 16);
        QCOMPARE(editor.AdaptiveSampling(), false);
        QCOMPARE(editor.TraceDepth(), 9);
        QCOMPARE(editor.Filter(), QString("GaussianFilter"));
        // Switching to a different renderer emits PropertyChanged exactly once.
        QCOMPARE(announced.count(), 1);
        // Choosing the current renderer again, or a name not in the list, emits nothing more.
        editor.SetRenderer("PhotonMaping");
        editor.SetRenderer("NoSuchRenderer");
        QCOMPARE(announced.count(), 1);
        // A pixel sample of 0 is raised to 1.
        editor.SetPixelSample(0);
        QCOMPARE(editor.PixelSample(), 1);
    }
};

QTEST_MAIN(RendererEditorTest)
#include "RendererEditorTest.moc"
