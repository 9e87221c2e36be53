// Starts the program under Xvfb (Mesa's software renderer) on a model file, with the device question answered
// through OLVREN_DIALOG_ANSWER, and checks that the screenshot it takes shows the model in the preview.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace
{
    struct Run
    {
        QImage image;
        QByteArray output;
    };

    // Runs the program on the scene under Xvfb until it has saved its screenshot; extra adds environment.
    bool RunProgram(const QString& shot, const QProcessEnvironment& extra, Run& run)
    {
        QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OlvrenRender"));
        if (!QFileInfo(program).isExecutable())
            return false;
        QFile::remove(shot);
        QTemporaryDir settings;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("OLVREN_DIALOG_ANSWER"), QStringLiteral("yes"));
        env.insert(QStringLiteral("OLVREN_SCREENSHOT"), shot);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
        // Mesa's own allocations are not this program's leaks; the unit tests check ours.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"), program,
                             QStringLiteral(OLVREN_TEST_DATA "/ScreenshotScene.obj")});
        if (!process.waitForStarted(10000))
            return false;
        bool finished = process.waitForFinished(240000);
        if (!finished)
            process.kill();
        run.output = process.readAll();
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return false;
        run.image = QImage(shot).convertToFormat(QImage::Format_RGB32);
        return !run.image.isNull();
    }

    struct Colours
    {
        int red = 0, green = 0, blue = 0, dark = 0, total = 0;
    };

    // Clearly coloured pixels anywhere on the screen: the scene's three boxes are red, green and blue, and a
    // blank or black window has none of them.
    Colours Count(const QImage& image)
    {
        Colours c;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++)
            {
                QColor p = image.pixelColor(x, y);
                int r = p.red(), g = p.green(), b = p.blue();
                c.red += r > g + 40 && r > b + 40;
                c.green += g > r + 40 && g > b + 20;
                c.blue += b > r + 40 && b > g + 40;
                c.dark += r + g + b < 30;
            }
        c.total = image.width() * image.height();
        return c;
    }
}

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
            QSKIP("xvfb-run is not installed (scripts/deps.sh installs it)");
    }

    void PreviewShowsTheOpenedModel()
    {
        QString shot = QDir::current().filePath(QStringLiteral("OlvrenRender-screenshot.png"));
        Run run;
        QVERIFY2(RunProgram(shot, QProcessEnvironment(), run), run.output.constData());
        Colours c = Count(run.image);
        qInfo("screenshot %s: red %d, green %d, blue %d, dark %d of %d", qPrintable(shot), c.red, c.green, c.blue,
              c.dark, c.total);
        QVERIFY(c.red > 2000);
        QVERIFY(c.green > 2000);
        QVERIFY(c.blue > 2000);
        QVERIFY(c.dark < c.total / 2);
    }

    // F5's path: the offline render of the same view replaces the preview once it has finished.
    void FinishedRenderIsShown()
    {
        QString shot = QDir::current().filePath(QStringLiteral("OlvrenRender-render-screenshot.png"));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("OLVREN_SCREENSHOT_RENDER"), QStringLiteral("240x160"));
        extra.insert(QStringLiteral("OLVREN_SCREENSHOT_DELAY"), QStringLiteral("500"));
        Run run;
        QVERIFY2(RunProgram(shot, extra, run), run.output.constData());
        QVERIFY2(run.output.contains("渲染成功完成"), run.output.constData());
        Colours c = Count(run.image);
        qInfo("screenshot %s: red %d, green %d, blue %d, dark %d of %d", qPrintable(shot), c.red, c.green, c.blue,
              c.dark, c.total);
        QVERIFY(c.red > 2000);
        QVERIFY(c.green > 2000);
        QVERIFY(c.blue > 2000);
    }
};

QTEST_GUILESS_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
