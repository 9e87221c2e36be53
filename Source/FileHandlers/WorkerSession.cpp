/*
 * Runs another worker side of a load, which sends the scene in the library's binary scene format.
 * After the Start frame it receives the main file, runs the library with Open and FileReply frames
 * for further files, and forwards messages and progress. It then moves texture channels to the
 * front and sends each light's position, direction and up vector in a Lights frame. Next it writes
 * the scene through an IOSystem whose streams cut the output into SceneData frames. A Finished
 * frame says whether the scene was written; with hang set, the worker only waits on the channel
 * and loads nothing.
 */
#include "FileHandlers/WorkerSession.h"

#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <unistd.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "FileHandlers/ImportChannel.h"
#include "FileHandlers/LibraryImport.h"
#include "FileHandlers/WorkerImageSession.h"

// The library's writer of its binary scene format, which the library exports but whose header it
// does not install. Its exporter would reach the same writer only through a full copy of the
// scene, which doubles the memory and fails on metadata that the glTF reader produces.
namespace Assimp
{
    void DumpSceneToAssbin(const char* file, const char* cmd, IOSystem* io, const aiScene* scene, bool shortened, bool compressed);
}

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

        // Files received as descriptors or bytes, the bytes kept alive for the streams over them.
        class Files
        {
        public:
            explicit Files(int fd) : fd(fd) {}

            // Reads the kind first. None gives an empty stream. Descriptor takes a descriptor
            // passed over the socket and reads it as a FileStream with an empty path. Bytes takes
            // the rest of the payload. A short payload or an unreadable descriptor ends the
            // worker.
            Ptr<IO::Stream, 1> Receive(PayloadReader& reader)
            {
                uint32_t kind = 0;
                if (!reader.U32(kind))
                    Abandon();
                switch (static_cast<FileKind>(kind))
                {
                case FileKind::None:
                    return Ptr<IO::Stream, 1>();
                case FileKind::Descriptor: {
                    const int descriptor = ReceiveDescriptor(fd);
                    if (descriptor < 0)
                        Abandon();
                    // After fdopen, the descriptor belongs to the FILE.
                    FILE* file = ::fdopen(descriptor, "rb");
                    if (!file)
                        Abandon();
                    return Ptr<IO::Stream, 1>(new IO::FileStream(String::Empty, file, IO::FileAccess::Read));
                }
                case FileKind::Bytes: {
                    const size_t length = reader.Remaining();
                    // MemoryStream takes an int32_t length, so a payload over 0x7FFFFFFF bytes
                    // ends the worker.
                    if (length > 0x7FFFFFFF)
                        Abandon();
                    // The copy stays in kept for as long as Files lives. The stream is given a
                    // pointer into it, and a list never moves earlier blocks when another is
                    // added.
                    std::vector<unsigned char>& block = kept.emplace_back(reader.Rest(), reader.Rest() + length);
                    static const unsigned char none = 0;
                    // An empty file still gets a non-null pointer: the address of a static byte.
                    const void* data = block.empty() ? &none : block.data();
                    return Ptr<IO::Stream, 1>(new IO::MemoryStream(data, static_cast<int32_t>(length)));
                }
                }
                // Reached for a kind value that is none of the three.
                Abandon();
            }

        private:
            int fd;
            std::list<std::vector<unsigned char>> kept;
        };

        // The library scene goes straight to the program in pieces, never whole into memory here.
        class SceneStream final : public Assimp::IOStream
        {
        public:
            // Reserves one full piece up front, so filling it never reallocates.
            explicit SceneStream(int fd) : fd(fd) { piece.reserve(ScenePiece); }
            // Destruction sends the last, partial piece; SceneOutput::Close deletes the stream.
            ~SceneStream() override { Flush(); }

            // The stream is only written, so every read returns nothing.
            size_t Read(void*, size_t, size_t) override { return 0; }
            size_t Write(const void* buffer, size_t size, size_t count) override
            {
                const auto* bytes = static_cast<const unsigned char*>(buffer);
                // Fills piece up to ScenePiece and sends each full one. For example, with 10 bytes
                // of room and a 25-byte write, 10 bytes fill and send, 10 more fill and send, and
                // 5 stay in piece.
                size_t left = size * count;
                while (left > 0)
                {
                    const size_t n = std::min(left, ScenePiece - piece.size());
                    piece.insert(piece.end(), bytes, bytes + n);
                    bytes += n;
                    left -= n;
                    written += n;
                    if (piece.size() == ScenePiece)
                        Flush();
                }
                // Returns count, since the library counts whole items.
                return count;
            }
            // Pieces already sent cannot be changed, so seeking is refused.
            aiReturn Seek(size_t, aiOrigin) override { return aiReturn_FAILURE; }
            // Tell and FileSize both count every byte written so far, including bytes still
            // waiting in piece.
            size_t Tell() const override { return written; }
            size_t FileSize() const override { return written; }
            void Flush() override
            {
                if (piece.empty())
                    return;
                Send(fd, FrameType::SceneData, piece);
                piece.clear();
            }

        private:
            int fd;
            std::vector<unsigned char> piece;
            size_t written = 0;
        };

        class SceneOutput final : public Assimp::IOSystem
        {
        public:
            explicit SceneOutput(int fd) : fd(fd) {}
            bool Exists(const char*) const override { return false; }
            char getOsSeparator() const override { return '/'; }
            // The name and mode are ignored; every Open gets a new stream over the same socket.
            Assimp::IOStream* Open(const char*, const char*) override { return new SceneStream(fd); }
            void Close(Assimp::IOStream* stream) override { delete stream; }

        private:
            int fd;
        };

        // The scene format stops at the first missing texture-coordinate channel, while the
        // converter takes the first channel present: move the present ones to the front.
        void PackTextureChannels(aiScene& scene)
        {
            for (unsigned int i = 0; i < scene.mNumMeshes; i++)
            {
                aiMesh* mesh = scene.mMeshes[i];
                if (!mesh)
                    continue;
                // next counts the channels present so far. For example, with channels 0 and 2
                // present, channel 2 moves to slot 1 and slot 2 is cleared.
                unsigned int next = 0;
                for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
                {
                    if (!mesh->mTextureCoords[c])
                        continue;
                    if (c != next)
                    {
                        mesh->mTextureCoords[next] = mesh->mTextureCoords[c];
                        mesh->mNumUVComponents[next] = mesh->mNumUVComponents[c];
                        mesh->mTextureCoords[c] = nullptr;
                        mesh->mNumUVComponents[c] = 0;
                    }
                    next++;
                }
            }
        }

        // Writes 9 floats per light, in light order: position, direction and up.
        std::vector<unsigned char> LightPlacements(const aiScene& scene)
        {
            PayloadWriter w;
            for (unsigned int i = 0; i < scene.mNumLights; i++)
            {
                const aiLight& light = *scene.mLights[i];
                for (const aiVector3D& v : {light.mPosition, light.mDirection, light.mUp})
                {
                    w.F32(v.x);
                    w.F32(v.y);
                    w.F32(v.z);
                }
            }
            return w.Bytes();
        }
    }

    int RunWorkerSession(int fd, bool hang)
    {
        Frame frame;
        // The first frame must be Start or ImageStart; anything else gives exit code 2.
        if (ReadFrame(fd, frame, -1) != ReadStatus::Ok || (frame.type != FrameType::Start && frame.type != FrameType::ImageStart))
            return 2;
        // Nothing more comes from the program until the worker asks: this waits until the program
        // ends the worker.
        if (hang)
        {
            // The frame read here is not looked at; the worker just blocks on the channel.
            ReadFrame(fd, frame, -1);
            return 2;
        }
        if (frame.type == FrameType::ImageStart)
            return RunImageSession(fd, frame);

        // Every stream received in this session is backed by files, which lives until the process
        // exits.
        Files files(fd);
        PayloadReader start(frame);
        std::string mainName;
        if (!start.Text(mainName))
            return 2;
        Ptr<IO::Stream, 1> stream;
        std::string failure;
        try
        {
            // An exception here becomes an error message once messages exists; the load then goes
            // on with a null stream.
            stream = files.Receive(start);
        }
        catch (const std::exception& error)
        {
            failure = error.what();
        }

        MessageFunction messages = [fd](MessageLevel level, const String& text) {
            PayloadWriter w;
            w.U32(static_cast<uint32_t>(level));
            std::string utf8 = text.ToUtf8();
            // Cuts the text to fit a Message frame, leaving 8 bytes for the level and the text's
            // length.
            if (utf8.size() > PayloadLimit(FrameType::Message) - 8)
                utf8.resize(PayloadLimit(FrameType::Message) - 8);
            w.Text(utf8);
            Send(fd, FrameType::Message, w.Bytes());
        };
        ProgressFunction progress = [fd](float v, const String&) {
            PayloadWriter w;
            w.F32(v);
            Send(fd, FrameType::Progress, w.Bytes());
        };
        // A name too long for an Open frame gets no stream, and the program is never asked.
        // Otherwise the FileReply must be the next frame, or the worker ends.
        StreamOpener opener = [fd, &files](const String& name) -> Ptr<IO::Stream, 1> {
            PayloadWriter w;
            std::string utf8 = name.ToUtf8();
            if (utf8.size() > PayloadLimit(FrameType::Open) - 4)
                return Ptr<IO::Stream, 1>();
            w.Text(utf8);
            Send(fd, FrameType::Open, w.Bytes());
            Frame reply;
            if (ReadFrame(fd, reply, -1) != ReadStatus::Ok || reply.type != FrameType::FileReply)
                Abandon();
            PayloadReader r(reply);
            return files.Receive(r);
        };

        if (!failure.empty())
            messages(MessageLevel::Error, String::FromUtf8(failure));

        Assimp::Importer importer;
        std::unique_ptr<aiScene> scene;
        // Only a successful read yields a scene, which is then taken out of the importer.
        if (stream && ReadWithLibrary(importer, stream, opener, mainName, messages, progress))
            scene.reset(importer.GetOrphanedScene());
        uint32_t sent = 0;
        if (scene)
        {
            // Done before writing, so the texture channels the program receives have no gaps.
            PackTextureChannels(*scene);
            // The light vectors go out before any scene data.
            Send(fd, FrameType::Lights, LightPlacements(*scene));
            SceneOutput output(fd);
            try
            {
                // The file name only reaches SceneOutput::Open, which ignores it. Neither the
                // shortened nor the compressed form is written.
                Assimp::DumpSceneToAssbin("scene.assbin", "", &output, scene.get(), false, false);
                sent = 1;
            }
            catch (const std::exception& error)
            {
                // A throw leaves sent at 0; any pieces already sent stay sent.
                messages(MessageLevel::Error, String(error.what()));
            }
        }
        // Finished carries 1 only when the dump returned without throwing.
        PayloadWriter w;
        w.U32(sent);
        Send(fd, FrameType::Finished, w.Bytes());
        // Tearing the library scene down would only keep the program waiting.
        ::_exit(0);
    }
}
