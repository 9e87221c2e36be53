/*
 * Runs the worker side of one load. The first frame picks either an image session or a scene load.
 * For a scene, the Start frame names and carries the main file; the import library reads it and
 * asks the program for every further file through Open and FileReply frames, while its messages
 * and progress go out as frames. The scene is then written by SceneWire in SceneData frames, and a
 * Finished frame says whether all of it went. A failed write or an unexpected reply ends the
 * process with code 2, and a finished load ends it with code 0.
 */
#include "FileHandlers/Worker/WorkerSession.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <unistd.h>

#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Worker/LibraryImport.h"
#include "FileHandlers/Worker/LoadProgress.h"
#include "FileHandlers/Worker/ReceivedFile.h"
#include "FileHandlers/Wire/SceneWire.h"
#include "FileHandlers/Worker/WorkerImageSession.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using namespace ImportChannel;

        // The program is gone or broke the conversation: nothing is left to do.
        [[noreturn]] void Abandon() { ::_exit(2); }

        void Send(int fd, FrameType type, const std::vector<unsigned char>& payload)
        {
            if (!WriteFrame(fd, type, payload.data(), payload.size()))
                Abandon();
        }

        // About the bytes of the scene's meshes and textures when written out, which is nearly all of
        // a large scene: enough to show the writing's progress.
        uint64_t ExpectedBytes(const aiScene& scene)
        {
            uint64_t bytes = 0;
            for (unsigned int i = 0; scene.mMeshes && i < scene.mNumMeshes; i++)
            {
                const aiMesh* mesh = scene.mMeshes[i];
                if (!mesh)
                    continue;
                // Floats per vertex: 3 for the position, 3 more each for normals and tangents when
                // present, plus each texture channel's component count. For example, normals plus
                // one 2-component channel give 8 floats, which is 32 bytes per vertex.
                uint64_t floats = 3 + (mesh->mNormals ? 3 : 0) + (mesh->mTangents ? 3 : 0);
                for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
                    floats += mesh->mTextureCoords[c] ? mesh->mNumUVComponents[c] : 0;
                bytes += 4 * floats * mesh->mNumVertices;
                // Mostly triangles once triangulated.
                bytes += 16 * uint64_t(mesh->mNumFaces);
            }
            for (unsigned int i = 0; scene.mTextures && i < scene.mNumTextures; i++)
            {
                // A texture with height 0 is compressed and its width is its byte count. Any other
                // texture is width times height texels at 4 bytes each.
                if (const aiTexture* texture = scene.mTextures[i])
                    bytes += texture->mHeight == 0 ? texture->mWidth : 4 * uint64_t(texture->mWidth) * texture->mHeight;
            }
            return bytes;
        }

        // A failed receive ends the worker. Otherwise the stream is returned as received, which
        // may be empty.
        Ptr<IO::Stream, 1> Receive(ReceivedFiles& files, PayloadReader& reader)
        {
            Ptr<IO::Stream, 1> file;
            if (!files.Receive(reader, file))
                Abandon();
            return file;
        }
    }

    int RunWorkerSession(int fd, uint32_t joinPartVertices)
    {
        Frame frame;
        // Only a Start or ImageStart frame from the program may open the session; anything else
        // gives exit code 2.
        if (ReadFrame(fd, frame, -1, Sender::Program) != ReadStatus::Ok || (frame.type != FrameType::Start && frame.type != FrameType::ImageStart))
            return 2;
        // An image request hands the whole connection to the image session, which returns its own
        // exit code.
        if (frame.type == FrameType::ImageStart)
            return RunImageSession(fd, frame);

        ReceivedFiles files(fd);
        PayloadReader start(frame);
        std::string mainName;
        if (!start.Text(mainName))
            return 2;
        Ptr<IO::Stream, 1> stream;
        std::string failure;
        // An exception while receiving the main file becomes an error message once messages
        // exists. The load then goes on with a null stream, which leads straight to Finished with
        // 0.
        try
        {
            stream = Receive(files, start);
        }
        catch (const std::exception& error)
        {
            failure = error.what();
        }

        MessageFunction messages = [fd](MessageLevel level, const String& text) {
            PayloadWriter w;
            w.U32(static_cast<uint32_t>(level));
            std::string utf8 = text.ToUtf8();
            // Cuts the text to the frame limit, leaving 8 bytes for the level and the text's own
            // length; the Open name below leaves 4 bytes for the text alone.
            if (utf8.size() > PayloadLimit(FrameType::Message) - 8)
                utf8.resize(PayloadLimit(FrameType::Message) - 8);
            w.Text(utf8);
            Send(fd, FrameType::Message, w.Bytes());
        };
        // Only the fraction is sent; the text argument is dropped.
        ProgressFunction progress = [fd](float v, const String&) {
            PayloadWriter w;
            w.F32(v);
            Send(fd, FrameType::Progress, w.Bytes());
        };
        // A name too long for an Open frame gets no stream, and the program is never asked for it.
        // Otherwise the worker sends Open and blocks until the FileReply, which must be the very
        // next frame, or the worker ends.
        StreamOpener opener = [fd, &files](const String& name) -> Ptr<IO::Stream, 1> {
            PayloadWriter w;
            std::string utf8 = name.ToUtf8();
            if (utf8.size() > PayloadLimit(FrameType::Open) - 4)
                return Ptr<IO::Stream, 1>();
            w.Text(utf8);
            Send(fd, FrameType::Open, w.Bytes());
            Frame reply;
            if (ReadFrame(fd, reply, -1, Sender::Program) != ReadStatus::Ok || reply.type != FrameType::FileReply)
                Abandon();
            PayloadReader r(reply);
            return Receive(files, r);
        };

        // Reported here because messages only exists from this point.
        if (!failure.empty())
            messages(MessageLevel::Error, String::FromUtf8(failure));

        Assimp::Importer importer;
        std::unique_ptr<aiScene> scene;
        // Only a successful read yields a scene. GetOrphanedScene takes it out of the importer, so
        // scene owns it from here on.
        if (stream && ReadWithLibrary(importer, stream, opener, mainName, messages, progress, joinPartVertices))
            scene.reset(importer.GetOrphanedScene());
        uint32_t sent = 0;
        if (scene)
        {
            // The scene goes to the program in pieces as it is written, never whole into memory here.
            LoadProgress load(progress);
            // Clamped to at least 1, so an empty estimate never divides by zero.
            const double expected = static_cast<double>(std::max<uint64_t>(ExpectedBytes(*scene), 1));
            uint64_t written = 0;
            try
            {
                SceneWire::Write(
                    *scene,
                    [fd, &load, &written, expected](const unsigned char* data, size_t length) {
                        if (!WriteFrame(fd, FrameType::SceneData, data, length))
                            Abandon();
                        written += length;
                        // Short of the end until the last piece, however far the guess is off.
                        load.Report(LoadProgress::Phase::Writing, static_cast<float>(std::min(written / expected, 0.99)));
                    },
                    ScenePiece);
                // The final 1 is reported only after Write has returned without throwing.
                load.Report(LoadProgress::Phase::Writing, 1);
                sent = 1;
            }
            catch (const std::exception& error)
            {
                // A throw leaves sent at 0; any pieces already sent stay sent.
                messages(MessageLevel::Error, String::FromUtf8(error.what()));
            }
        }
        // Finished carries 1 only when the whole scene was written.
        PayloadWriter w;
        w.U32(sent);
        Send(fd, FrameType::Finished, w.Bytes());
        // Tearing the library scene down would only keep the program waiting.
        ::_exit(0);
    }
}
