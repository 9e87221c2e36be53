// Starts the program under Xvfb (Mesa's software renderer) on a model file, with the device question answered
// through OLVREN_DIALOG_ANSWER, and checks that the screenshot it takes shows the model in the preview.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void PreviewShowsTheOpenedModel()
    {
        QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb.isEmpty())
            QSKIP("xvfb-run is not installed (scripts/deps.sh installs it)");
        QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OlvrenRender"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QString shot = QDir::current().filePath(QStringLiteral("OlvrenRender-screenshot.png"));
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
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"), program,
                             QStringLiteral(OLVREN_TEST_DATA "/ScreenshotScene.obj")});
        QVERIFY(process.waitForStarted(10000));
        bool finished = process.waitForFinished(240000);
        QByteArray output = process.readAll();
        if (!finished)
            process.kill();
        QVERIFY2(finished, output.constData());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());

        QImage image(shot);
        QVERIFY2(!image.isNull(), qPrintable(shot));
        image = image.convertToFormat(QImage::Format_RGB32);
        // The three boxes of the scene are red, green and blue; the preview fills the left of the window, so
        // count clearly coloured pixels anywhere on the screen: a blank or black window has none.
        int red = 0, green = 0, blue = 0, dark = 0;
        for (int y = 0; y < image.height(); y++)
            for (int x = 0; x < image.width(); x++)
            {
                QColor c = image.pixelColor(x, y);
                int r = c.red(), g = c.green(), b = c.blue();
                red += r > g + 40 && r > b + 40;
                green += g > r + 40 && g > b + 20;
                blue += b > r + 40 && b > g + 40;
                dark += r + g + b < 30;
            }
        qInfo("screenshot %s: red %d, green %d, blue %d, dark %d of %d", qPrintable(shot), red, green, blue, dark,
              image.width() * image.height());
        QVERIFY(red > 2000);
        QVERIFY(green > 2000);
        QVERIFY(blue > 2000);
        QVERIFY(dark < image.width() * image.height() / 2);
    }
};

QTEST_GUILESS_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
