/*
 * Picks the startup sky from image files in a folder, falling back to an image embedded as a Qt
 * resource. Sphere candidates are tried first, each decoded through the ImageWorker against one
 * LoadBudget shared by the whole sky, and the first that yields an image becomes a SkyboxSphere.
 * Only when none does are the six cube face files read, each through a file stream, and every face
 * that decodes is set on a SkyboxCube. Each failed read that was not cancelled adds a message
 * naming its path to the caller's list; ChooseSky discards that list and falls back to BuiltInSky.
 */
#include "UI/MainWindow/SkyInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/QtString.h"

namespace Olvren::UI
{
    namespace
    {
        // Goes through UTF-8 so that non-Latin characters in a path survive the conversion to the
        // engine's String.
        String ToPath(const QString& path) { return String::FromUtf8(path.toUtf8().toStdString()); }

        Ptr<Scenes::Texture<2>, 1> MakeTexture(const Ptr<Scenes::Image, 1>& image)
        {
            Ptr<Scenes::ImageTexture, 1> texture(new Scenes::ImageTexture(image));
            // Clamp addressing keeps samples at the image edges from wrapping round to the
            // opposite side.
            texture->mode = Scenes::AddressMode::Clamp;
            texture->filter = 1;
            return Ptr<Scenes::Texture<2>, 1>(texture);
        }

        Ptr<Scenes::Skybox, 1> MakeSphere(const Ptr<Scenes::Image, 1>& image)
        {
            Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
            sky->SetRadianceMap(MakeTexture(image));
            return Ptr<Scenes::Skybox, 1>(sky);
        }

        // The image of a read, or empty with why it was not used added to refused.
        Ptr<Scenes::Image, 1> Kept(const FileHandlers::ImageResult& result, const QString& path, QStringList& refused)
        {
            // A cancelled read returns here with whatever image it holds, so nothing is added to
            // refused for it; any other read without an image is reported.
            if (result.image || result.outcome == FileHandlers::ImageOutcome::Cancelled)
                return result.image;
            // When ImageProblem gives an empty text, the fixed message is used instead, with the
            // path on its own line after it.
            const String problem = FileHandlers::ImageProblem(result, ToPath(path));
            // What the image code cannot take is an unknown format to the user, as for a chosen texture.
            refused << (problem.Length() > 0 ? ToQString(problem) : QStringLiteral("未知的纹理文件格式！\n") + path);
            return Ptr<Scenes::Image, 1>();
        }

        // The files beside the program are anybody's to replace, so the worker decodes them; a
        // candidate it refuses is passed over.
        Ptr<Scenes::Image, 1> TryLoad(FileHandlers::ImageWorker& worker, const QString& path, FileHandlers::LoadBudget& budget,
                                      QStringList& refused)
        {
            try
            {
                // The path itself goes to the worker, which opens the file; passing &budget ties
                // this decode to the budget ChooseSkyFiles made for the whole sky.
                return Kept(worker.Read(FileHandlers::ImageForWorker(ToPath(path), true, &budget)), path, refused);
            }
            catch (const std::exception& e)
            {
                // An exception becomes a refusal of its message and the path, and the empty result
                // sends the caller on to the next candidate.
                refused << QString::fromUtf8(e.what()) + u'\n' + path;
                return Ptr<Scenes::Image, 1>();
            }
        }

        QStringList SphereCandidates(const QDir& dir)
        {
            // The two fixed names lead the list, so they are tried before any other Skybox.* file
            // whatever the name order: Skybox.bmp sorts before Skybox.exr but is still tried after
            // it.
            QStringList candidates{dir.filePath(QStringLiteral("Skybox.exr")), dir.filePath(QStringLiteral("Skybox.hdr"))};
            for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("Skybox.*")}, QDir::Files, QDir::Name))
                candidates << info.filePath();
            // The listing names "Skybox.exr" and "Skybox.hdr" again: each file is tried once, in its
            // first place, so a large one is not decoded twice.
            candidates.removeDuplicates();
            return candidates;
        }

        // The order matters: ChooseSkyFiles stores the image read for faces[i] into
        // cube->Faces[i].
        const char* const faces[6] = {"+x.jpg", "-x.jpg", "+y.jpg", "-y.jpg", "+z.jpg", "-z.jpg"};

        // The faces sit in a skybox subfolder of dir, for example folder/skybox/+x.jpg.
        QString FacePath(const QDir& dir, const char* face) { return dir.filePath(QStringLiteral("skybox/") + QLatin1String(face)); }

        Ptr<Scenes::Image, 1> TryLoadStream(FileHandlers::ImageWorker& worker, const QString& path, FileHandlers::LoadBudget& budget,
                                            QStringList& refused)
        {
            try
            {
                // Unlike TryLoad, the file is opened here and a stream is handed to the worker; an
                // exception from opening is caught below in the same way as one from decoding.
                Ptr<IO::Stream, 1> stream(IO::FileStream::Open(ToPath(path), IO::FileAccess::Read));
                return Kept(worker.Read(FileHandlers::ImageForWorker(stream, true, &budget)), path, refused);
            }
            catch (const std::exception& e)
            {
                refused << QString::fromUtf8(e.what()) + u'\n' + path;
                return Ptr<Scenes::Image, 1>();
            }
        }
    }

    Ptr<Scenes::Skybox, 1> BuiltInSky()
    {
        // The embedded image is read whole into memory; a resource that cannot be opened gives an
        // empty sky rather than an exception.
        QFile resource(QStringLiteral(":/139"));
        if (!resource.open(QIODevice::ReadOnly))
            return Ptr<Scenes::Skybox, 1>();
        QByteArray bytes = resource.readAll();
        try
        {
            // bytes must outlive stream and the decode; both are locals of this scope, so it does.
            IO::MemoryStream stream(static_cast<const void*>(bytes.constData()), static_cast<int32_t>(bytes.size()));
            Ptr<Scenes::Image, 1> image = Scenes::Image::FromStream(&stream, true);
            return image ? MakeSphere(image) : Ptr<Scenes::Skybox, 1>();
        }
        catch (const std::exception&)
        {
            // Any exception while decoding also yields an empty sky, so callers must test the
            // result.
            return Ptr<Scenes::Skybox, 1>();
        }
    }

    Ptr<Scenes::Skybox, 1> ChooseSky(const QString& folder)
    {
        // A fresh worker, and a refusal list that nothing reads afterwards: on this path, why a
        // file was passed over is dropped.
        FileHandlers::ImageWorker worker;
        QStringList refused;
        if (Ptr<Scenes::Skybox, 1> sky = ChooseSkyFiles(folder, worker, refused))
            return sky;
        return BuiltInSky();
    }

    bool HasSkyFiles(const QString& folder)
    {
        // Only tests that the candidates exist as files; a file that would fail to decode still
        // counts, so true does not promise that ChooseSkyFiles returns a sky.
        QDir dir(folder);
        for (const QString& path : SphereCandidates(dir))
            if (QFileInfo(path).isFile())
                return true;
        for (const char* face : faces)
            if (QFileInfo(FacePath(dir, face)).isFile())
                return true;
        return false;
    }

    Ptr<Scenes::Skybox, 1> ChooseSkyFiles(const QString& folder, FileHandlers::ImageWorker& worker, QStringList& refused)
    {
        QDir dir(folder);
        // One budget for the sky, like a load's: the six faces of a cube share it.
        FileHandlers::LoadBudget budget(FileHandlers::LoadMemoryLimit());
        for (const QString& candidate : SphereCandidates(dir))
        {
            // Skybox.exr and Skybox.hdr are always in the list, so when they are missing they are
            // skipped here without a refusal.
            if (!QFileInfo(candidate).isFile())
                continue;
            if (Ptr<Scenes::Image, 1> image = TryLoad(worker, candidate, budget, refused))
                return MakeSphere(image);
        }

        // Reached only when no sphere candidate gave an image.
        Ptr<Scenes::SkyboxCube, 1> cube(new Scenes::SkyboxCube());
        bool any = false;
        for (int i = 0; i < 6; i++)
        {
            QString path = FacePath(dir, faces[i]);
            if (!QFileInfo(path).isFile())
                continue;
            // Faces that are missing or fail stay unset: with only +x.jpg and -y.jpg readable, the
            // cube gets Faces[0] and Faces[3].
            if (Ptr<Scenes::Image, 1> image = TryLoadStream(worker, path, budget, refused))
            {
                cube->Faces[i] = MakeTexture(image);
                any = true;
            }
        }
        // any keeps a cube with no faces from being returned, so the caller can fall back to the
        // built-in sky.
        if (any)
            return Ptr<Scenes::Skybox, 1>(cube);
        return Ptr<Scenes::Skybox, 1>();
    }
}
