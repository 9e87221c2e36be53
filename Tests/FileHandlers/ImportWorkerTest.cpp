/*
 * Tests loading models through AssimpHandler, whose library work runs in a separate worker
 * process. The tests cover a crash, a kill, a stall, a cancel, nonsense on the channel, a damaged
 * scene answer, an attempt to escape the filter and too much memory, and each expects the load to
 * fail with exactly one matching error. Tests change the process-wide GetImportWorkerSettings(),
 * which the fixture saves in SetUp and restores in TearDown. Several tests swap the worker program
 * for a shell script that writes prepared bytes to descriptor 3. Each test then checks with
 * NoChildLeft that the worker was reaped and with ExpectGoodLoad that a normal load still works.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <assimp/scene.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/IO/Path.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/ImportChannel.h"
#include "FileHandlers/ImportWorker.h"
#include "FileHandlers/LibraryChecks.h"
#include "FileHandlers/SceneWire.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // Prefix of the error expected whenever the worker ends by itself or is killed (crash,
    // SIGKILL, forbidden call, memory limit); tests append the file name and count messages
    // containing it.
    const String Stopped = u"模型读取程序意外停止："_s;
    // Prefix of the error expected when the worker outlasts stallTimeout without progress.
    const String Stalled = u"模型读取程序长时间没有响应，已被停止："_s;

    // An MD5 mesh whose numbers the library uses as indices without a check.
    std::string Md5Mesh(const std::string& vertexWeights, const std::string& lastCorner, const std::string& weightJoint)
    {
        // vertexWeights becomes vert 0's weight start and count, lastCorner the third index of the
        // only triangle, weightJoint the joint of the only weight; with 3 vertices, 1 weight and 1
        // joint, any 900000 here is out of range.
        return "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 1\njoints {\n\t\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n"
               "mesh {\n\tshader \"x\"\n\tnumverts 3\n\tvert 0 ( 0 0 ) " +
               vertexWeights + "\n\tvert 1 ( 1 0 ) 0 1\n\tvert 2 ( 0 1 ) 0 1\n\tnumtris 1\n\ttri 0 0 1 " + lastCorner +
               "\n\tnumweights 1\n\tweight 0 " + weightJoint + " 1.0 ( 0 0 0 )\n}\n";
    }

    // Four vertices and two triangles, so ExpectGoodLoad expects a triangle count of 2.
    const char* const GoodObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";

    // Sums the triangles of every Model component with a mesh, recursing through all children;
    // other components and meshless models add 0.
    int TriangleCount(const Scenes::TransformObject& node)
    {
        int n = 0;
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            if (auto model = DynamicCast<Scenes::Model>(node.GetComponent(i)))
                n += model->mesh ? model->mesh->TriangleCount() : 0;
        }
        for (int32_t i = 0; i < node.ChildCount(); i++)
            n += TriangleCount(*node.GetChild(i));
        return n;
    }

    // Every worker this process started has been reaped: no child is left, not even a zombie.
    bool NoChildLeft()
    {
        // Cleared first so that a stale ECHILD cannot pass the check when waitpid fails for some
        // other reason.
        errno = 0;
        // With WNOHANG, waitpid returns 0 while a child still runs and a pid when a zombie was
        // left (reaping it); only -1 with ECHILD means there are no children at all.
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    // The running import worker of this process, or -1.
    pid_t FindWorker()
    {
        // Entries of /proc that are not processes fail the parse below and are skipped.
        for (const auto& entry : std::filesystem::directory_iterator("/proc"))
        {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            long parent = 0;
            // A stat line starts with pid, (name), state and parent pid; reading with >> works
            // because the worker's name has no spaces.
            if (!(stat >> pid >> comm >> state >> parent))
                continue;
            // The kernel keeps only the first 15 characters of a process name, hence the cut-off
            // name.
            if (parent == ::getpid() && comm == "(olvren-import-w)")
                return static_cast<pid_t>(std::stol(pid));
        }
        return -1;
    }

    // Runs action on the worker of the load that runs meanwhile, once it has started.
    class WhenWorkerRuns
    {
    public:
        // Polls every 5 ms on its own thread and calls action at most once, with the first worker
        // found; the object must enclose the Load call so that its destructor joins the thread
        // after the load ends.
        explicit WhenWorkerRuns(std::function<void(pid_t)> action)
            : thread([this, action] {
                  while (!stop)
                  {
                      const pid_t pid = FindWorker();
                      if (pid > 0)
                      {
                          action(pid);
                          return;
                      }
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
              })
        {
        }
        ~WhenWorkerRuns()
        {
            // Ends the polling if no worker ever appeared; if action is running, join waits for it
            // to finish.
            stop = true;
            thread.join();
        }

    private:
        std::atomic<bool> stop{false};
        std::thread thread;
    };

    class ImportWorkerTest : public ::testing::Test
    {
    protected:
        // Tests modify the global settings, so they are copied here and put back after every test.
        void SetUp() override { saved = GetImportWorkerSettings(); }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        // Uses the caller's handler when given (so it can be cancelled or reused), else a local
        // one; returns null when the load fails.
        Ptr<Scenes::TransformObject, 1> Load(const std::string& name, MessageLog& log, AssimpHandler* handler = nullptr)
        {
            AssimpHandler own;
            AssimpHandler& h = handler ? *handler : own;
            h.MessageCallback = log.Callback();
            return h.Load(folder.PathString(name));
        }

        // A good file still loads after whatever happened before (with the usual settings).
        void ExpectGoodLoad()
        {
            // Restored here too, because ExpectGoodLoad runs inside the test, before TearDown.
            GetImportWorkerSettings() = saved;
            folder.WriteText("good.obj", GoodObj);
            MessageLog log;
            Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
            ASSERT_TRUE(root) << log.Dump();
            EXPECT_EQ(TriangleCount(*root), 2);
            // The root is named after the file name without its extension.
            EXPECT_EQ(root->name, u"good"_s);
        }

        TempFolder folder;
        ImportWorkerSettings saved;
    };
}

TEST_F(ImportWorkerTest, AFileThatCrashesTheLibraryFailsTheLoadWithAMessage)
{
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"weight-index.md5mesh", Md5Mesh("900000 1", "2", "0")},
        {"weight-count.md5mesh", Md5Mesh("0 900000", "2", "0")},
        {"corner.md5mesh", Md5Mesh("0 1", "900000", "0")},
        {"joint.md5mesh", Md5Mesh("0 1", "2", "900000")},
    };
    for (const Case& c : cases)
    {
        folder.WriteText(c.name, c.text);
        // The library's own tool does not survive the file.
        const int status = std::system(("assimp info '" + folder.Path(c.name) + "' >/dev/null 2>&1").c_str());
        // The shell exits 127 when the tool is not installed; that case skips the cross-check.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 127)
        {
            // The shell reports a child killed by a signal as exit status 128 plus the signal
            // number.
            EXPECT_GE(WEXITSTATUS(status), 128) << c.name << ": assimp info survived it";
        }

        MessageLog log;
        EXPECT_FALSE(Load(c.name, log)) << c.name;
        EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + String(c.name)), 1) << c.name << "\n" << log.Dump();
        EXPECT_TRUE(NoChildLeft()) << c.name;
    }
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, AWorkerKilledDuringTheLoadFailsIt)
{
    folder.WriteText("good.obj", GoodObj);
    // Keeps the worker busy so that the killer thread finds it alive.
    GetImportWorkerSettings().hangForTesting = true;
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root;
    {
        // The scope closes before the checks, so the killer thread has been joined by then.
        WhenWorkerRuns killer([](pid_t pid) { ::kill(pid, SIGKILL); });
        root = Load("good.obj", log);
    }
    EXPECT_FALSE(root);
    EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"good.obj"_s), 1) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, AWorkerThatMakesNoProgressIsStopped)
{
    folder.WriteText("good.obj", GoodObj);
    // A worker that hangs with a 300 ms stall timeout must end with the stall message, not the
    // crash message.
    GetImportWorkerSettings().hangForTesting = true;
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(300);
    MessageLog log;
    EXPECT_FALSE(Load("good.obj", log));
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

// A reader caught in a loop that reports the same thing again and again makes no progress.
TEST_F(ImportWorkerTest, AWorkerRepeatingItselfIsStopped)
{
    // One frame in the channel's little-endian layout whose text is "again"; the script below
    // sends it endlessly.
    const Bytes message = {10, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'a', 'g', 'a', 'i', 'n'};
    folder.WriteBytes("message", message);
    // cat succeeds on every pass, so the loop repeats the same frame until the worker is stopped.
    folder.WriteText("repeating-worker", "#!/bin/sh\nwhile cat '" + folder.Path("message") + "' >&3; do :; done\n");
    ::chmod(folder.Path("repeating-worker").c_str(), 0755);
    folder.WriteText("good.obj", GoodObj);
    GetImportWorkerSettings().program = folder.Path("repeating-worker");
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    MessageLog log;
    EXPECT_FALSE(Load("good.obj", log));
    // The repeated frames do reach the log as warnings, yet the load still ends by the stall rule:
    // a repeated message does not count as progress.
    EXPECT_GE(log.Count(MessageLevel::Warning, u"again"_s), 1) << log.Dump();
    // Cut short because the log may hold thousands of copies of the repeated warning.
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << log.Dump().substr(0, 2000);
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, CancellingOrACallbackThatRaisesEndsTheWorker)
{
    folder.WriteText("good.obj", GoodObj);
    {
        GetImportWorkerSettings().hangForTesting = true;
        AssimpHandler handler;
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root;
        {
            // Cancel comes from another thread while the worker hangs; a cancelled load logs no
            // error.
            WhenWorkerRuns canceller([&handler](pid_t) { handler.Cancel(); });
            root = Load("good.obj", log, &handler);
        }
        EXPECT_FALSE(root);
        EXPECT_EQ(log.Count(MessageLevel::Error), 0) << log.Dump();
        EXPECT_TRUE(NoChildLeft());
        // A cancelled handler loads nothing more.
        GetImportWorkerSettings().hangForTesting = false;
        // The same handler, with hanging switched off, still returns null after a cancel.
        EXPECT_FALSE(Load("good.obj", log, &handler));
    }
    {
        AssimpHandler handler;
        // An exception thrown from the progress callback leaves Load unchanged, and the worker is
        // still reaped.
        handler.ProgressCallback = [](float, const String&) { throw std::runtime_error("stop"); };
        EXPECT_THROW(handler.Load(folder.PathString("good.obj")), std::runtime_error);
        EXPECT_TRUE(NoChildLeft());
    }
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, AMissingWorkerProgramIsReported)
{
    folder.WriteText("good.obj", GoodObj);
    // A folder that does not exist; Path creates "nowhere" but no program inside it, so starting
    // the worker fails with its own message.
    GetImportWorkerSettings().program = folder.Path("nowhere/olvren-import-worker");
    MessageLog log;
    EXPECT_FALSE(Load("good.obj", log));
    EXPECT_EQ(log.Count(MessageLevel::Error, u"无法启动模型读取程序："_s), 1) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
}

// A worker that sends nonsense (it may have been taken over by a file) is stopped; the program
// reads nothing it did not check.
TEST_F(ImportWorkerTest, TheWorkersOutputIsCheckedBeforeUse)
{
    using ImportChannel::FrameType;
    // Type and length as 4-byte little-endian words, then the payload; the length is written as
    // given, so it can disagree with the payload on purpose.
    const auto frame = [](FrameType type, uint32_t length, const Bytes& payload) {
        Bytes bytes;
        for (const uint32_t v : {static_cast<uint32_t>(type), length})
        {
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
        for (unsigned char b : payload)
            bytes.push_back(b);
        return bytes;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
        {
            for (unsigned char b : p)
                all.push_back(b);
        }
        return all;
    };
    const Bytes finished = frame(FrameType::Finished, 4, {1, 0, 0, 0});
    struct Case
    {
        const char* what;
        Bytes output;
        String message;
    } cases[] = {
        {"a scene piece longer than allowed", frame(FrameType::SceneData, 0xFFFFFFF0u, {}), Stopped},
        {"a frame of no known type", frame(static_cast<FrameType>(99), 0, {}), Stopped},
        {"a message of no known level", frame(FrameType::Message, 8, {7, 0, 0, 0, 0, 0, 0, 0}), Stopped},
        {"a message whose text runs past its frame", frame(FrameType::Message, 8, {0, 0, 0, 0, 200, 0, 0, 0}), Stopped},
        {"a frame of a type no longer used", frame(static_cast<FrameType>(13), 5, {1, 2, 3, 4, 5}), Stopped},
        {"a frame cut short", Bytes{11, 0, 0}, Stalled},
        {"no scene at all", finished, u"模型读取程序送回的场景无法读取："_s},
        {"a scene that is no scene", join({frame(FrameType::SceneData, 4, {1, 2, 3, 4}), finished}), u"模型读取程序送回的场景无法读取："_s},
    };
    folder.WriteText("good.obj", GoodObj);
    for (const Case& c : cases)
    {
        // A stand-in worker: writes its bytes to the channel, then waits.
        folder.WriteBytes("output", c.output);
        folder.WriteText("fake-worker", "#!/bin/sh\ncat '" + folder.Path("output") + "' >&3\nexec sleep 30\n");
        ::chmod(folder.Path("fake-worker").c_str(), 0755);
        GetImportWorkerSettings().program = folder.Path("fake-worker");
        GetImportWorkerSettings().stallTimeout = std::chrono::seconds(3);
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log)) << c.what;
        EXPECT_EQ(log.Count(MessageLevel::Error, c.message), 1) << c.what << "\n" << log.Dump();
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
    ExpectGoodLoad();
}

namespace
{
    // The frames a worker sends for scene: its pieces, then the end of the load.
    Bytes Answer(const aiScene& scene, const std::function<void(Bytes&)>& damage = {})
    {
        // Serializes the scene into one buffer; damage edits those bytes before they are framed,
        // so the framing itself stays valid.
        Bytes wire;
        SceneWire::Write(scene, [&](const unsigned char* data, size_t length) { wire.insert(wire.end(), data, data + length); },
                         ImportChannel::ScenePiece);
        if (damage)
            damage(wire);
        Bytes frames;
        const auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; i++)
                frames.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        // Splits the buffer into SceneData frames of at most ScenePiece bytes; for example, a
        // buffer 2.5 pieces long gives two full frames and one half-size frame.
        for (size_t at = 0; at < wire.size(); at += ImportChannel::ScenePiece)
        {
            const size_t n = std::min(wire.size() - at, ImportChannel::ScenePiece);
            put(static_cast<uint32_t>(ImportChannel::FrameType::SceneData));
            put(static_cast<uint32_t>(n));
            frames.insert(frames.end(), wire.begin() + static_cast<std::ptrdiff_t>(at), wire.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        // The Finished frame: type, length 4, value 1.
        put(static_cast<uint32_t>(ImportChannel::FrameType::Finished));
        put(4);
        put(1);
        return frames;
    }

    // A quad of two triangles under a chain of depth nodes.
    std::unique_ptr<aiScene> QuadUnder(unsigned int depth)
    {
        // depth counts the root: depth 3 gives root, "1", "2" with the mesh on "2"; depth 1 or 0
        // puts the mesh on the root.
        auto scene = std::make_unique<aiScene>();
        aiMesh* mesh = new aiMesh();
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = 4;
        mesh->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        mesh->mNumFaces = 2;
        mesh->mFaces = new aiFace[2];
        for (unsigned int f = 0; f < 2; f++)
        {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = f == 0 ? new unsigned int[3]{0, 1, 2} : new unsigned int[3]{1, 3, 2};
        }
        scene->mNumMeshes = 1;
        scene->mMeshes = new aiMesh*[1]{mesh};
        scene->mNumMaterials = 1;
        scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
        scene->mRootNode = new aiNode("root");
        aiNode* last = scene->mRootNode;
        for (unsigned int i = 1; i < depth; i++)
        {
            aiNode* child = new aiNode(std::to_string(i));
            last->addChildren(1, &child);
            last = child;
        }
        last->mNumMeshes = 1;
        last->mMeshes = new unsigned int[1]{0};
        return scene;
    }

    // Where the quad's second triangle keeps its last corner in the worker's answer.
    size_t LastCorner(const Bytes& wire)
    {
        // The search fails the test when the pattern is absent; the returned offset is the last
        // 4-byte word of the match.
        const unsigned char corner[16] = {3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
        const auto at = std::search(wire.begin(), wire.end(), std::begin(corner), std::end(corner));
        EXPECT_NE(at, wire.end());
        return static_cast<size_t>(at - wire.begin()) + 12;
    }
}

// The program builds the scene from the worker's answer only after checking it: an answer that a
// taken-over worker could send (a damaged one, a tree far deeper than any model's, counts far
// beyond the data) fails the load with a message, and the program goes on.
TEST_F(ImportWorkerTest, AnAnswerThatDoesNotHoldTogetherIsRefused)
{
    const String refused = u"模型读取程序送回的场景无法读取："_s;
    struct Case
    {
        const char* what;
        Bytes output;
        int triangles; // -1: refused
    } cases[] = {
        {"a good answer", Answer(*QuadUnder(3)), 2},
        {"a corner past the last vertex", Answer(*QuadUnder(3), [](Bytes& w) { w[LastCorner(w)] = 4; }), -1},
        {"a vertex count far beyond the data", Answer(*QuadUnder(3), [](Bytes& w) {
             // Before the faces: the vertex count, the face count, the channel bits and four positions.
             const size_t count = LastCorner(w) - 12 - 16 - 4 * 12 - 4 - 4 - 4;
             // Four 0xFF bytes make the vertex count 0xFFFFFFFF, far beyond the four positions
             // sent.
             std::fill(w.begin() + static_cast<std::ptrdiff_t>(count), w.begin() + static_cast<std::ptrdiff_t>(count) + 4, 0xFF);
         }), -1},
        {"a node chain 10,000 deep", Answer(*QuadUnder(10000)), -1},
        {"a node chain as deep as allowed", Answer(*QuadUnder(MaxNodeDepth)), 2},
    };
    folder.WriteText("good.obj", GoodObj);
    for (const Case& c : cases)
    {
        folder.WriteBytes("output", c.output);
        folder.WriteText("fake-worker", "#!/bin/sh\ncat '" + folder.Path("output") + "' >&3\nexec sleep 30\n");
        ::chmod(folder.Path("fake-worker").c_str(), 0755);
        GetImportWorkerSettings().program = folder.Path("fake-worker");
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
        if (c.triangles < 0)
        {
            EXPECT_FALSE(root) << c.what;
            // Exactly one error in total, so a refusal carries no further errors alongside it.
            EXPECT_EQ(log.Count(MessageLevel::Error), 1) << c.what << "\n" << log.Dump();
            EXPECT_EQ(log.Count(MessageLevel::Error, refused + u"good.obj"_s), 1) << c.what << "\n" << log.Dump();
        }
        else
        {
            ASSERT_TRUE(root) << c.what << "\n" << log.Dump();
            EXPECT_EQ(TriangleCount(*root), c.triangles) << c.what;
        }
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
    ExpectGoodLoad();
}

namespace
{
    // GCC defines these macros in builds with AddressSanitizer or ThreadSanitizer.
    constexpr bool SanitizerBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        true;
#else
        false;
#endif

    // A field of /proc/PID/status, or empty.
    std::string StatusField(pid_t pid, const std::string& name)
    {
        // Lines look like "Seccomp:\t2"; the value after the colon and whitespace is returned,
        // here "2".
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
        {
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
        return {};
    }
}

// What a file that took the library over would try first: each attempt ends the worker, and the
// load fails like any crash, having created nothing.
TEST_F(ImportWorkerTest, AWorkerTakenOverCannotReachFilesNetworkOrProcesses)
{
    if (SanitizerBuild)
        GTEST_SKIP() << "this sanitizer build runs the import worker without its system-call filter";
    folder.WriteText("good.obj", GoodObj);
    for (const char* kind : {"open", "socket", "process"})
    {
        // A separate target for each kind, so one attempt's leftovers cannot hide another's.
        const std::string target = folder.Path(std::string("escaped-by-") + kind);
        // Makes the worker attempt this kind of escape toward target; each attempt must end the
        // worker with the crash message.
        GetImportWorkerSettings().escapeForTesting = kind;
        GetImportWorkerSettings().escapeTarget = target;
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log)) << kind;
        EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"good.obj"_s), 1) << kind << "\n" << log.Dump();
        // symlink_status also catches a dangling link left at target.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << kind;
        EXPECT_TRUE(NoChildLeft()) << kind;
    }
    ExpectGoodLoad();
}

// While it reads, the worker is filtered, the first process the kernel ends when memory runs out,
// and bounded in memory.
TEST_F(ImportWorkerTest, TheRunningWorkerIsLockedDown)
{
    folder.WriteText("good.obj", GoodObj);
    GetImportWorkerSettings().hangForTesting = true;
    std::string seccomp, oomScore, limits;
    MessageLog log;
    {
        WhenWorkerRuns inspect([&](pid_t pid) {
            const std::string proc = "/proc/" + std::to_string(pid);
            // Reads the filter mode, the out-of-memory score and the data-size limit of the
            // worker.
            const auto read = [&] {
                seccomp = StatusField(pid, "Seccomp");
                std::ifstream(proc + "/oom_score_adj") >> oomScore;
                std::ifstream limitsFile(proc + "/limits");
                for (std::string line; std::getline(limitsFile, line);)
                {
                    if (line.rfind("Max data size", 0) == 0)
                        limits = line;
                }
            };
            // The worker locks itself down right after it starts, the filter last.
            read();
            // Polls up to 500 times 10 ms until the kernel reports filter mode 2; sanitizer builds
            // have no filter and wait for the data limit instead. SIGKILL then ends the hanging
            // worker.
            for (int i = 0; i < 500 && (SanitizerBuild ? limits.find("unlimited") != std::string::npos : seccomp != "2"); i++)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                read();
            }
            ::kill(pid, SIGKILL);
        });
        EXPECT_FALSE(Load("good.obj", log));
    }
    if (SanitizerBuild)
        std::printf("this sanitizer build runs the import worker without its system-call filter\n");
    else
        EXPECT_EQ(seccomp, "2");
    // 1000 is the highest oom_score_adj, so the kernel picks this process first when memory runs
    // out.
    EXPECT_EQ(oomScore, "1000");
    EXPECT_EQ(limits.find("unlimited"), std::string::npos) << limits;
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

// Memory the worker may take: as much as a large model needs, but not what a file merely announces.
TEST_F(ImportWorkerTest, TheWorkersMemoryIsBounded)
{
    folder.WriteText("good.obj", GoodObj);
    // Three quarters of the usual limit: more than the 1.5 GB a 4M-triangle model takes here.
    const uint64_t large = DefaultMemoryLimit() / 4 * 3;
    struct Case
    {
        const char* what;
        uint64_t limit;
        uint64_t allocate;
        bool loads;
    } cases[] = {
        {"a large model's memory under the usual limit", 0, large, true},
        {"more than a lowered limit", uint64_t(256) << 20, uint64_t(512) << 20, false},
        {"somewhat less than a lowered limit", uint64_t(256) << 20, uint64_t(128) << 20, true},
    };
    for (const Case& c : cases)
    {
        // Reset for each case so that one case's limit does not carry into the next.
        GetImportWorkerSettings() = saved;
        GetImportWorkerSettings().memoryLimit = c.limit;
        GetImportWorkerSettings().allocateForTesting = c.allocate;
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
        EXPECT_EQ(static_cast<bool>(root), c.loads) << c.what << "\n" << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"good.obj"_s), c.loads ? 0 : 1) << c.what << "\n" << log.Dump();
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
    ExpectGoodLoad();
}

// An OFF header announcing 353,535,235,358 vertices for a cube (Assimp's test models, invalid/
// OutOfMemory.off, BSD-3-Clause). Without a bound the library fills memory for a minute until the
// stall rule stops it; the stall timeout here only tells the two endings apart. The library asks
// for 16 GB at once, which half the memory of a machine with more than 32 GB would allow: there
// the test lowers the limit.
TEST_F(ImportWorkerTest, AFileAnnouncingMoreThanTheMemoryFailsAsACrash)
{
    folder.WriteText("OutOfMemory.off", "OFF\n353535235358 6 0\n"
                                        "-0.500000 -0.500000 0.500000\n0.500000 -0.500000 0.500000\n"
                                        "-0.500000 0.500000 0.500000\n0.500000 0.500000 0.500000\n"
                                        "-0.500000 0.500000 -0.500000\n0.500000 0.500000 -0.500000\n"
                                        "-0.500000 -0.500000 -0.500000\n0.500000 -0.500000 -0.500000\n"
                                        "4 0 1 3 2\n4 2 3 5 4\n4 4 5 7 6\n4 6 7 1 0\n4 1 7 5 3\n4 6 0 2 4\n");
    // Ten seconds: a failed allocation ends the worker well before this, while filling memory page
    // by page would end with the stall message instead.
    GetImportWorkerSettings().stallTimeout = std::chrono::seconds(10);
    // At most 12 GB, so the 16 GB request exceeds the limit even where the default limit is
    // larger.
    GetImportWorkerSettings().memoryLimit = std::min<uint64_t>(DefaultMemoryLimit(), uint64_t(12) << 30);
    MessageLog log;
    EXPECT_FALSE(Load("OutOfMemory.off", log));
    EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"OutOfMemory.off"_s), 1) << log.Dump();
    // A stall message here would mean the library got its memory and ran until the stall rule
    // stopped it.
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled), 0) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}
