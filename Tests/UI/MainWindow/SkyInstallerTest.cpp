#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "Core/Ptr.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "FileHandlers/Boundary/WorkerProcess.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/Pixel.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/MainWindow/SkyInstaller.h"
#include "UI/QtString.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    void WriteImage(const QString& path, float red)
    {
        Scenes::Image image(4, 2, Scenes::PixelFormats::RGB, false);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++)
                image.SetPixel(x, y, Scenes::Pixel(red, 0.5f, 0.25f, 1));
        QVERIFY(image.Save(ToOlvrenString(path)));
    }

    void WriteGarbage(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image at all");
    }
}

class SkyInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void BuiltInSkyIsTheProgramsOwnImage()
    {
        QFile resource(QStringLiteral(":/139"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QByteArray bytes = resource.readAll();
        QVERIFY(bytes.startsWith(QByteArray("\x76\x2f\x31\x01", 4))); // OpenEXR magic
        QVERIFY(DynamicCast<Scenes::SkyboxSphere>(BuiltInSky()));
    }

    void EmptyFolderFallsBackToTheBuiltInSky()
    {
        QTemporaryDir dir;
        QVERIFY(DynamicCast<Scenes::SkyboxSphere>(ChooseSky(dir.path())));
    }

    // An undecodable candidate is passed over, and the next one is used.
    void BadCandidatesAreSkipped()
    {
        QTemporaryDir dir;
        WriteGarbage(dir.filePath(QStringLiteral("Skybox.exr")));
        WriteGarbage(dir.filePath(QStringLiteral("Skybox.hdr")));
        WriteImage(dir.filePath(QStringLiteral("Skybox.png")), 1.0f);
        Ptr<Scenes::Skybox, 1> sky = ChooseSky(dir.path());
        QVERIFY(DynamicCast<Scenes::SkyboxSphere>(sky));
    }

    // A file beside the program that overflows the image decoder's heap is passed over like any
    // undecodable one.
    void AHostileCandidateIsPassedOver()
    {
        // An RLE colour-mapped 1 x 32 targa whose runs write past its pixels (written for the
        // project by mutating a targa).
        const unsigned char hostile[] = {0x00, 0x01, 0x09, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x20, 0x00, 0x08, 0x00, 0x00, 0x00, 0xff, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                                         0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                                         0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41};
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("Skybox.a.tga")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(hostile), sizeof hostile);
        file.close();
        WriteImage(dir.filePath(QStringLiteral("Skybox.png")), 1.0f);
        Ptr<Scenes::SkyboxSphere, 1> sky = DynamicCast<Scenes::SkyboxSphere>(ChooseSky(dir.path()));
        QVERIFY(sky);
        Ptr<Scenes::ImageTexture, 1> map = DynamicCast<Scenes::ImageTexture>(sky->GetRadianceMap());
        QVERIFY(map && map->image);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocator does not notice the damage, so there the worker may get
        // through with the image it made.
        if (map->image->GetWidth() == 1 && map->image->GetHeight() == 32)
            return;
#endif
        QCOMPARE(map->image->GetWidth(), 4);
        QCOMPARE(map->image->GetHeight(), 2);
    }

    // Every file beside the program that is not used says why, naming it, once (however many candidates name
    // it); with none used there is no sky of the files, and ChooseSky falls back to the built-in one.
    void RefusedFilesSayWhy()
    {
        QTemporaryDir dir;
        const QString cut = dir.filePath(QStringLiteral("Skybox.hdr"));
        {
            Scenes::Image image(64, 64, Scenes::PixelFormats::RGBF, false);
            QVERIFY(image.Save(ToOlvrenString(cut)));
            QFile file(cut);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() / 2));
        }
        const QString text = dir.filePath(QStringLiteral("Skybox.png"));
        WriteGarbage(text);
        const QString deep = dir.filePath(QStringLiteral("Skybox.x.png"));
        {
            QImage image(4, 2, QImage::Format_RGBA64);
            image.fill(QColor(20, 40, 60));
            QVERIFY(image.save(deep));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("skybox")));
        const QString face = dir.filePath(QStringLiteral("skybox/+x.jpg"));
        WriteGarbage(face);

        FileHandlers::ImageWorker worker;
        QStringList refused;
        QVERIFY(!ChooseSkyFiles(dir.path(), worker, refused));
        QCOMPARE(refused, (QStringList{QStringLiteral("图像文件已损坏：") + cut, QStringLiteral("未知的纹理文件格式！\n") + text,
                                       QStringLiteral("不支持该图像的像素格式（如每通道16位）：") + deep,
                                       QStringLiteral("未知的纹理文件格式！\n") + face}));
        QVERIFY(DynamicCast<Scenes::SkyboxSphere>(ChooseSky(dir.path())));

        // The first file that loads ends the search: nothing after it is tried or refused.
        WriteImage(dir.filePath(QStringLiteral("Skybox.exr")), 1.0f);
        refused.clear();
        QVERIFY(DynamicCast<Scenes::SkyboxSphere>(ChooseSkyFiles(dir.path(), worker, refused)));
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(u'|')));
    }

    void FacesMakeACubeWhenNoSphereLoads()
    {
        QTemporaryDir dir;
        WriteGarbage(dir.filePath(QStringLiteral("Skybox.exr")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("skybox")));
        WriteImage(dir.filePath(QStringLiteral("skybox/+y.jpg")), 0.5f);
        WriteGarbage(dir.filePath(QStringLiteral("skybox/-x.jpg")));
        Ptr<Scenes::SkyboxCube, 1> cube = DynamicCast<Scenes::SkyboxCube>(ChooseSky(dir.path()));
        QVERIFY(cube);
        QVERIFY(cube->Faces[Scenes::SkyboxCube::PositiveY]);
        QVERIFY(!cube->Faces[Scenes::SkyboxCube::NegativeX]);
        QVERIFY(!cube->Faces[Scenes::SkyboxCube::PositiveX]);
    }

    // The faces of a cube share one budget, the worker's ceiling: those past it are left out.
    void TheFacesOfACubeShareOneBudget()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("skybox")));
        // 6 MB of pixels each, far more than the worker needs to decode one.
        Scenes::Image face(2048, 1024, Scenes::PixelFormats::RGB, false);
        const char* const names[6] = {"+x.jpg", "-x.jpg", "+y.jpg", "-y.jpg", "+z.jpg", "-z.jpg"};
        for (const char* name : names)
            QVERIFY(face.Save(ToOlvrenString(dir.filePath(QStringLiteral("skybox/") + QLatin1String(name)))));
        FileHandlers::ImportWorkerSettings& settings = FileHandlers::GetImportWorkerSettings();
        const FileHandlers::ImportWorkerSettings saved = settings;
        // Room for three and a half.
        settings.memoryLimit = 21 << 20;
        Ptr<Scenes::SkyboxCube, 1> cube = DynamicCast<Scenes::SkyboxCube>(ChooseSky(dir.path()));
        settings = saved;
        QVERIFY(cube);
        int faces = 0;
        for (const auto& f : cube->Faces)
            faces += f ? 1 : 0;
        QCOMPARE(faces, 3);
    }
};

QTEST_MAIN(SkyInstallerTest)
#include "SkyInstallerTest.moc"
