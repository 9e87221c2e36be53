#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <assimp/scene.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/AssimpHandler.h"
#include "Core/CgroupMemory.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Boundary/ImportWorker.h"
#include "FileHandlers/Boundary/MessageCap.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Worker/LoadProgress.h"
#include "FileHandlers/Wire/SceneWire.h"
#include "ImportWorker/TestWorker.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/ImportSupport.h"
#include "Support/WorkerAnswers.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    const String Stopped = u"模型读取程序意外停止："_s;
    const String Stalled = u"模型读取程序长时间没有响应，已被停止："_s;

    // An MD5 mesh whose numbers the library uses as indices without a check.
    std::string Md5Mesh(const std::string& vertexWeights, const std::string& lastCorner, const std::string& weightJoint)
    {
        return "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 1\njoints {\n\t\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n"
               "mesh {\n\tshader \"x\"\n\tnumverts 3\n\tvert 0 ( 0 0 ) " +
               vertexWeights + "\n\tvert 1 ( 1 0 ) 0 1\n\tvert 2 ( 0 1 ) 0 1\n\tnumtris 1\n\ttri 0 0 1 " + lastCorner +
               "\n\tnumweights 1\n\tweight 0 " + weightJoint + " 1.0 ( 0 0 0 )\n}\n";
    }

    const char* const GoodObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";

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
        errno = 0;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    // The running import worker of this process, or -1.
    pid_t FindWorker()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc"))
        {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            long parent = 0;
            if (!(stat >> pid >> comm >> state >> parent))
                continue;
            if (parent == ::getpid() && comm == "(olvren-import-w)")
                return static_cast<pid_t>(std::stol(pid));
        }
        return -1;
    }

    // Runs action on the worker of the load that runs meanwhile, once it has started.
    class WhenWorkerRuns
    {
    public:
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
        void SetUp() override { saved = GetImportWorkerSettings(); }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        Ptr<Scenes::TransformObject, 1> Load(const std::string& name, MessageLog& log, AssimpHandler* handler = nullptr)
        {
            AssimpHandler own;
            AssimpHandler& h = handler ? *handler : own;
            h.MessageCallback = log.Callback();
            return h.Load(folder.PathString(name));
        }

        // The tests' worker doing what behaviour asks (see TestWorkerMain.cpp).
        std::string TestWorkerThat(const std::string& name, const std::vector<std::string>& behaviour)
        {
            return TestWorker::WriteLauncher(folder.Path(name), behaviour);
        }

        // A good file still loads after whatever happened before (with the usual settings).
        void ExpectGoodLoad()
        {
            GetImportWorkerSettings() = saved;
            folder.WriteText("good.obj", GoodObj);
            MessageLog log;
            Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
            ASSERT_TRUE(root) << log.Dump();
            EXPECT_EQ(TriangleCount(*root), 2);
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
        if (WIFEXITED(status) && WEXITSTATUS(status) != 127)
        {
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
    GetImportWorkerSettings().program = TestWorkerThat("hanging-worker", {"--hang"});
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root;
    {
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
    GetImportWorkerSettings().program = TestWorkerThat("hanging-worker", {"--hang"});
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
    const Bytes message = {10, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'a', 'g', 'a', 'i', 'n'};
    folder.WriteBytes("message", message);
    folder.WriteText("repeating-worker", "#!/bin/sh\nwhile cat '" + folder.Path("message") + "' >&3; do :; done\n");
    ::chmod(folder.Path("repeating-worker").c_str(), 0755);
    folder.WriteText("good.obj", GoodObj);
    GetImportWorkerSettings().program = folder.Path("repeating-worker");
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    MessageLog log;
    EXPECT_FALSE(Load("good.obj", log));
    EXPECT_GE(log.Count(MessageLevel::Warning, u"again"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << log.Dump().substr(0, 2000);
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, CancellingOrACallbackThatRaisesEndsTheWorker)
{
    folder.WriteText("good.obj", GoodObj);
    {
        GetImportWorkerSettings().program = TestWorkerThat("hanging-worker", {"--hang"});
        AssimpHandler handler;
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root;
        {
            WhenWorkerRuns canceller([&handler](pid_t) { handler.Cancel(); });
            root = Load("good.obj", log, &handler);
        }
        EXPECT_FALSE(root);
        EXPECT_EQ(log.Count(MessageLevel::Error), 0) << log.Dump();
        EXPECT_TRUE(NoChildLeft());
        // A cancelled handler loads nothing more.
        GetImportWorkerSettings() = saved;
        EXPECT_FALSE(Load("good.obj", log, &handler));
    }
    {
        AssimpHandler handler;
        handler.ProgressCallback = [](float, const String&) { throw std::runtime_error("stop"); };
        EXPECT_THROW(handler.Load(folder.PathString("good.obj")), std::runtime_error);
        EXPECT_TRUE(NoChildLeft());
    }
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, AMissingWorkerProgramIsReported)
{
    folder.WriteText("good.obj", GoodObj);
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
        // Frames only the program sends may be large; from the worker they are refused at once,
        // before a gigabyte is set aside for them.
        {"a file reply from the worker", frame(FrameType::FileReply, 1u << 30, {}), Stopped},
        {"an image request from the worker", frame(FrameType::ImageStart, 1u << 30, {}), Stopped},
        {"no scene at all", finished, u"模型读取程序送回的场景无法读取："_s},
        {"a scene that is no scene", join({frame(FrameType::SceneData, 4, {1, 2, 3, 4}), finished}), u"模型读取程序送回的场景无法读取："_s},
    };
    folder.WriteText("good.obj", GoodObj);
    for (const Case& c : cases)
    {
        // A stand-in worker: writes its bytes to the channel, then waits.
        GetImportWorkerSettings().program = WriteStandInWorker(folder, c.output);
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
    // The frames a worker sends for scene, damaged as the case asks.
    Bytes Answer(const aiScene& scene, const std::function<void(Bytes&)>& damage = {})
    {
        return WorkerAnswer(scene, ImportChannel::ScenePiece, damage);
    }

    // A quad of two triangles under a chain of depth nodes.
    std::unique_ptr<aiScene> QuadUnder(unsigned int depth)
    {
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
             std::fill(w.begin() + static_cast<std::ptrdiff_t>(count), w.begin() + static_cast<std::ptrdiff_t>(count) + 4, 0xFF);
         }), -1},
        {"a node chain 10,000 deep", Answer(*QuadUnder(10000)), -1},
        {"a node chain as deep as allowed", Answer(*QuadUnder(MaxNodeDepth)), 2},
    };
    folder.WriteText("good.obj", GoodObj);
    for (const Case& c : cases)
    {
        GetImportWorkerSettings().program = WriteStandInWorker(folder, c.output);
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
        if (c.triangles < 0)
        {
            EXPECT_FALSE(root) << c.what;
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
    // A field of /proc/PID/status, or empty.
    std::string StatusField(pid_t pid, const std::string& name)
    {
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
        const std::string target = folder.Path(std::string("escaped-by-") + kind);
        // The tests' worker runs the shipped worker's own lock-down before it tries.
        GetImportWorkerSettings().program = TestWorkerThat("escaping-worker", {"--escape", kind, target});
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log)) << kind;
        EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"good.obj"_s), 1) << kind << "\n" << log.Dump();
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
    GetImportWorkerSettings().program = TestWorkerThat("hanging-worker", {"--hang"});
    std::string seccomp, oomScore, limits;
    MessageLog log;
    {
        WhenWorkerRuns inspect([&](pid_t pid) {
            const std::string proc = "/proc/" + std::to_string(pid);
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
    EXPECT_EQ(oomScore, "1000");
    EXPECT_EQ(limits.find("unlimited"), std::string::npos) << limits;
    // The usual ceiling leaves a large model its memory (a 4M-triangle model takes 1.5 GB), unless
    // the test itself runs under a lower data limit.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &own), 0);
    unsigned long long soft = 0;
    ASSERT_EQ(std::sscanf(limits.c_str(), "Max data size %llu", &soft), 1) << limits;
    if (own.rlim_cur == RLIM_INFINITY)
    {
        EXPECT_GE(soft, DefaultMemoryLimit()) << limits;
    }
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

// Memory the worker may take: as much as a large model needs, but not what a file merely announces.
TEST_F(ImportWorkerTest, TheWorkersMemoryIsBounded)
{
    folder.WriteText("good.obj", GoodObj);
    struct Case
    {
        const char* what;
        uint64_t limit;
        uint64_t allocate;
        bool loads;
    } cases[] = {
        // A lowered ceiling, not the usual one, which would need half the machine's memory free.
        {"three quarters of a lowered limit", uint64_t(512) << 20, uint64_t(384) << 20, true},
        {"more than a lowered limit", uint64_t(256) << 20, uint64_t(512) << 20, false},
        {"somewhat less than a lowered limit", uint64_t(256) << 20, uint64_t(128) << 20, true},
    };
    for (const Case& c : cases)
    {
        GetImportWorkerSettings() = saved;
        GetImportWorkerSettings().memoryLimit = c.limit;
        GetImportWorkerSettings().program = TestWorkerThat("allocating-worker", {"--allocate", std::to_string(c.allocate)});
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
    GetImportWorkerSettings().stallTimeout = std::chrono::seconds(10);
    GetImportWorkerSettings().memoryLimit = std::min<uint64_t>(DefaultMemoryLimit(), uint64_t(12) << 30);
    MessageLog log;
    EXPECT_FALSE(Load("OutOfMemory.off", log));
    EXPECT_EQ(log.Count(MessageLevel::Error, Stopped + u"OutOfMemory.off"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled), 0) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

namespace
{
    Bytes Frame(ImportChannel::FrameType type, const Bytes& payload)
    {
        Bytes bytes;
        for (const uint32_t v : {static_cast<uint32_t>(type), static_cast<uint32_t>(payload.size())})
        {
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    Bytes Text(const std::string& text)
    {
        Bytes bytes(4 + text.size());
        for (int i = 0; i < 4; i++)
            bytes[i] = static_cast<unsigned char>(text.size() >> (8 * i));
        std::copy(text.begin(), text.end(), bytes.begin() + 4);
        return bytes;
    }

    Bytes MessageFrame(const std::string& text)
    {
        Bytes payload = {1, 0, 0, 0};
        const Bytes t = Text(text);
        payload.insert(payload.end(), t.begin(), t.end());
        return Frame(ImportChannel::FrameType::Message, payload);
    }

    // A stand-in worker: a shell script, with the folder's files at hand.

    // How often each file of folder was opened while action ran.
    std::map<std::string, int> CountOpens(const std::string& folder, const std::function<void()>& action)
    {
        std::map<std::string, int> opens;
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_OPEN) < 0)
        {
            ADD_FAILURE() << "inotify: " << std::strerror(errno);
            action();
            return opens;
        }
        action();
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
        {
            for (char* p = buffer; p < buffer + n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    opens[event->name]++;
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        return opens;
    }
}

// The worker reads the files the program opened for it, each opened once, and nothing of the
// kernel's: a model naming the program's environment or memory map gets "not found".
TEST_F(ImportWorkerTest, NamedFilesAreOpenedOnceAndOnlyWhenOrdinary)
{
    folder.WriteText("m/a.mtl", "newmtl red\nKd 1 0 0\n");
    std::filesystem::create_symlink("/proc/self/environ", folder.Root() / "m/environ.mtl");
    folder.WriteText("m/a.obj", std::string("mtllib environ.mtl\nmtllib /proc/self/maps\nmtllib a.mtl\nusemtl red\n") + GoodObj);
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root;
    const std::map<std::string, int> opens = CountOpens(folder.Path("m"), [&] { root = Load("m/a.obj", log); });
    ASSERT_TRUE(root) << log.Dump();
    EXPECT_EQ(TriangleCount(*root), 2);
    EXPECT_EQ(opens, (std::map<std::string, int>{{"a.mtl", 1}, {"a.obj", 1}}));
    for (const char* name : {"environ.mtl", "/proc/self/maps"})
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \""_s + String(name) + u"\"！"), 1) << name << "\n" << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：文件位于模型文件夹之外"_s), 0) << log.Dump();
}

// A reader that only talks and asks for files, new messages each time, makes no progress; nor
// does one repeating a progress value.
TEST_F(ImportWorkerTest, OnlyProgressKeepsALoadAlive)
{
    using ImportChannel::FrameType;
    folder.WriteBytes("one", MessageFrame("one"));
    folder.WriteBytes("two", MessageFrame("two"));
    folder.WriteBytes("open", Frame(FrameType::Open, Text("missing.mtl")));
    folder.WriteBytes("half", Frame(FrameType::Progress, {0, 0, 0, 0x3f}));
    // Gives up by itself after twenty seconds at the least, should nothing stop it.
    WriteScript(folder, "asking-worker",
                "i=0\nwhile [ $i -lt 200 ]; do cat one open half two >&3 || exit 1; sleep 0.1; i=$((i+1)); done\n");
    folder.WriteText("good.obj", GoodObj);
    GetImportWorkerSettings().program = folder.Path("asking-worker");
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    MessageLog log;
    EXPECT_FALSE(Load("good.obj", log));
    EXPECT_GE(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \"missing.mtl\"！"_s), 1) << log.Dump().substr(0, 2000);
    EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << log.Dump().substr(0, 2000);
    EXPECT_EQ(log.Count(MessageLevel::Error, Stopped), 0) << log.Dump().substr(0, 2000);
    EXPECT_TRUE(NoChildLeft());
    ExpectGoodLoad();
}

TEST_F(ImportWorkerTest, ProgressPastTheEndOrInTinyStepsKeepsNoLoadAlive)
{
    using ImportChannel::FrameType;
    struct Case
    {
        const char* what;
        float first, step;
    } cases[] = {
        {"values past the end", 2.0f, 1.0f},
        {"steps of a millionth", 0.5f, 1e-6f},
    };
    folder.WriteText("good.obj", GoodObj);
    for (const Case& c : cases)
    {
        for (int i = 0; i < 200; i++)
        {
            const float v = c.first + c.step * float(i);
            Bytes payload(4);
            std::memcpy(payload.data(), &v, 4);
            std::string name = "p";
            name += std::to_string(i);
            folder.WriteBytes(name, Frame(FrameType::Progress, payload));
        }
        // Ends by itself after twenty seconds at the least (the load then stops rather than
        // stalls), should nothing stop it.
        WriteScript(folder, "creeping-worker",
                    "i=0\nwhile [ $i -lt 200 ]; do cat p$i >&3 || exit 1; sleep 0.1; i=$((i+1)); done\n");
        GetImportWorkerSettings().program = folder.Path("creeping-worker");
        GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log)) << c.what;
        EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << c.what << "\n" << log.Dump().substr(0, 2000);
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

// A mesh whose identical vertices are joined in many parts: what the program receives only grows,
// moves on part by part through the join (where the library's own scale would start again at its
// middle) and ends at 1, in steps few enough not to flood the program.
TEST_F(ImportWorkerTest, ProgressOnlyGrowsAndMovesThroughTheJoin)
{
    // 40 x 40 squares: 9,600 corners joined into 1,681 vertices, in parts of about 64.
    constexpr int n = 40;
    std::string obj;
    for (int j = 0; j <= n; j++)
    {
        for (int i = 0; i <= n; i++)
            obj += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
    }
    for (int j = 0; j < n; j++)
    {
        for (int i = 0; i < n; i++)
        {
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\nf " + std::to_string(b) + " " +
                   std::to_string(d) + " " + std::to_string(c) + "\n";
        }
    }
    folder.WriteText("grid.obj", obj);
    GetImportWorkerSettings().program = TestWorkerThat("part-joining-worker", {"--join-part", "64"});
    AssimpHandler handler;
    std::vector<float> progress;
    handler.ProgressCallback = [&progress](float v, const String&) { progress.push_back(v); };
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root = Load("grid.obj", log, &handler);
    ASSERT_TRUE(root) << log.Dump();
    EXPECT_EQ(TriangleCount(*root), 2 * n * n);

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    const float joinStart = LoadProgress::Start(LoadProgress::Phase::Joining), joinEnd = LoadProgress::End(LoadProgress::Phase::Joining);
    const auto joining = std::count_if(progress.begin(), progress.end(), [&](float v) { return v > joinStart && v < joinEnd; });
    EXPECT_GE(joining, 20) << ::testing::PrintToString(progress);
    // Each step at least the least one, but for the ends of the four phases.
    EXPECT_LE(progress.size(), static_cast<size_t>(1 / LoadProgress::MinStep) + 5);
    EXPECT_TRUE(NoChildLeft());
}

// A worker dripping what looks like work, each piece well within the stall period, is stopped
// after one period (long before it runs dry, when the load would end otherwise); one making real
// progress, if slowly, loads however long it takes.
TEST_F(ImportWorkerTest, ADrippingWorkerIsStoppedAndASlowOneLoads)
{
    using ImportChannel::FrameType;
    const auto progress = [](float step) {
        return [step](int i) {
            const float v = step * float(i + 1);
            Bytes payload(4);
            std::memcpy(payload.data(), &v, 4);
            return Frame(FrameType::Progress, payload);
        };
    };
    const auto data = [](size_t bytes) { return [bytes](int) { return Frame(FrameType::SceneData, Bytes(bytes, 7)); }; };
    struct Case
    {
        const char* what;
        std::function<Bytes(int)> piece;
        int pieces;
        const char* pause;
        bool loads;
    } cases[] = {
        {"a byte of scene data at a time", data(1), 100, "0.2", false},
        {"progress by a thousandth at a time", progress(0.001f), 100, "0.2", false},
        // Each piece restarts the clock, but the data falls far behind its pace.
        {"64 KB of scene data at a time", data(64 << 10), 100, "0.2", false},
        {"progress by a fiftieth at a time, for three stall periods", progress(0.02f), 30, "0.1", true},
    };
    folder.WriteText("good.obj", GoodObj);
    folder.WriteBytes("answer", Answer(*QuadUnder(3)));
    for (const Case& c : cases)
    {
        for (int i = 0; i < c.pieces; i++)
        {
            std::string name = "p";
            name += std::to_string(i);
            folder.WriteBytes(name, c.piece(i));
        }
        std::string body = "i=0\nwhile [ $i -lt ";
        body += std::to_string(c.pieces);
        body += " ]; do cat p$i >&3 || exit 1; sleep ";
        body += c.pause;
        body += "; i=$((i+1)); done\ncat answer >&3\nexec sleep 30\n";
        WriteScript(folder, "dripping-worker", body);
        GetImportWorkerSettings().program = folder.Path("dripping-worker");
        GetImportWorkerSettings().stallTimeout = std::chrono::seconds(1);
        MessageLog log;
        const Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
        if (c.loads)
        {
            ASSERT_TRUE(root) << c.what << "\n" << log.Dump().substr(0, 2000);
            EXPECT_EQ(TriangleCount(*root), 2) << c.what;
        }
        else
        {
            EXPECT_FALSE(root) << c.what;
            EXPECT_EQ(log.Count(MessageLevel::Error, Stalled + u"good.obj"_s), 1) << c.what << "\n" << log.Dump().substr(0, 2000);
        }
        EXPECT_EQ(log.Count(MessageLevel::Error, Stopped), 0) << c.what << "\n" << log.Dump().substr(0, 2000);
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

// The program holds the scene until the worker is done; no more of it than the worker may hold.
TEST_F(ImportWorkerTest, TheSceneHeldIsBoundedByTheWorkersCeiling)
{
    using ImportChannel::FrameType;
    folder.WriteBytes("piece", Frame(FrameType::SceneData, Bytes(ImportChannel::ScenePiece, 7)));
    folder.WriteBytes("finished", Frame(FrameType::Finished, {1, 0, 0, 0}));
    WriteScript(folder, "streaming-worker",
                "i=0\nwhile [ $i -lt 24 ]; do cat piece >&3 || exit 1; i=$((i+1)); done\ncat finished >&3\nexec sleep 30\n");
    folder.WriteText("good.obj", GoodObj);
    struct Case
    {
        uint64_t ceiling;
        String message;
    } cases[] = {
        {uint64_t(16) << 20, Stopped + u"good.obj"_s},
        // Within the ceiling the pieces are taken, and then found to be no scene.
        {uint64_t(64) << 20, u"模型读取程序送回的场景无法读取：good.obj"_s},
    };
    for (const Case& c : cases)
    {
        GetImportWorkerSettings().program = folder.Path("streaming-worker");
        GetImportWorkerSettings().memoryLimit = c.ceiling;
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log));
        EXPECT_EQ(log.Count(MessageLevel::Error), 1) << c.ceiling << "\n" << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Error, c.message), 1) << c.ceiling << "\n" << log.Dump();
        EXPECT_TRUE(NoChildLeft());
    }
    ExpectGoodLoad();
}

namespace
{
    // Sets an environment variable for the life of the object.
    class ScopedVariable
    {
    public:
        ScopedVariable(const char* name, const char* value) : name(name)
        {
            if (const char* old = std::getenv(name))
                previous = old;
            ::setenv(name, value, 1);
        }
        ~ScopedVariable()
        {
            if (previous)
                ::setenv(name, previous->c_str(), 1);
            else
                ::unsetenv(name);
        }

    private:
        const char* name;
        std::optional<std::string> previous;
    };
}

// Nothing of the program's environment reaches the worker, where the C library would act on it
// before the filter is up: malloc tuned to advise the kernel on huge pages would end the worker.
TEST_F(ImportWorkerTest, TheWorkerStartsWithoutTheProgramsEnvironment)
{
    folder.WriteText("good.obj", GoodObj);
    {
        ScopedVariable probe("OLVREN_PROBE_VARIABLE", "program");
        WriteScript(folder, "env-worker", "env > environment\n");
        GetImportWorkerSettings().program = folder.Path("env-worker");
        MessageLog log;
        EXPECT_FALSE(Load("good.obj", log));
        std::ifstream in(folder.Path("environment"));
        ASSERT_TRUE(in) << "the stand-in worker did not run";
        for (std::string line; std::getline(in, line);)
        {
            const std::string name = line.substr(0, line.find('='));
            // The shell sets the working folder's names itself.
            EXPECT_TRUE(name.ends_with("SAN_OPTIONS") || name == "PWD" || name == "OLDPWD") << line;
        }
    }
    GetImportWorkerSettings() = saved;
    ScopedVariable tunables("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1");
    ExpectGoodLoad();
}

namespace
{
    // The descriptors the process has open.
    std::vector<int> OpenDescriptors(pid_t pid)
    {
        std::vector<int> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            found.push_back(std::stoi(entry.path().filename().string()));
        std::sort(found.begin(), found.end());
        return found;
    }
}

// Before Linux 5.9 close_range does not exist; the worker still closes whatever the program left
// open. A child of the test plays such a kernel and leaves a descriptor open for its worker.
TEST_F(ImportWorkerTest, AKernelWithoutCloseRangeLeavesTheWorkerNothingInherited)
{
    folder.WriteText("good.obj", GoodObj);
    GetImportWorkerSettings().program = TestWorkerThat("hanging-worker", {"--hang"});
    const int status = InChild([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 10;
        if (::close_range(100, 100, 0) == 0 || errno != ENOSYS)
            return 11;
        // Not close-on-exec: the worker inherits it.
        if (::open("/dev/null", O_RDONLY) < 0)
            return 12;
        std::vector<int> left;
        MessageLog log;
        {
            WhenWorkerRuns inspect([&](pid_t pid) {
                // The worker closes them right after it starts.
                for (int i = 0; i < 500; i++)
                {
                    left = OpenDescriptors(pid);
                    if (left == std::vector<int>{0, 1, 2, 3})
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::kill(pid, SIGKILL);
            });
            Load("good.obj", log);
        }
        if (left == std::vector<int>{0, 1, 2, 3})
            return 0;
        for (int fd : left)
            std::fprintf(stderr, "worker kept descriptor %d\n", fd);
        return 1;
    });
    if (status == 10)
        GTEST_SKIP() << "this kernel has no seccomp filter with which to play one without close_range";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(NoChildLeft());
}

// A data limit the user set lower than the worker's ceiling (ulimit -d, a service's or a
// container's settings) is kept: the worker cannot raise it, and the model still loads. Root may
// raise it, so a child of the test becomes an ordinary user first where it can.
TEST_F(ImportWorkerTest, ALowerDataLimitIsKeptAndTheModelLoads)
{
    // Everything the worker and the load need, readable by anyone.
    folder.WriteText("good.obj", GoodObj);
    std::filesystem::copy_file(WorkerProcess::ProgramPath(), folder.Path("olvren-import-worker"));
    ::chmod(folder.Root().c_str(), 0755);
    ::chmod(folder.Path("good.obj").c_str(), 0644);
    ::chmod(folder.Path("olvren-import-worker").c_str(), 0755);
    GetImportWorkerSettings().program = folder.Path("olvren-import-worker");

    const std::string data = StatusField(::getpid(), "VmData");
    const uint64_t inUse = std::strtoull(data.c_str(), nullptr, 10) * 1024;
    // Far below what the worker would ask for (its use plus its ceiling), ample for a small model.
    const uint64_t limit = inUse + (uint64_t(1) << 30);
    if (limit >= inUse + DefaultMemoryLimit())
        GTEST_SKIP() << "this machine's memory ceiling is below the limit the test would set";
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && !nobody)
        GTEST_SKIP() << "running as root without a user \"nobody\" to become: root could raise the limit";

    const int status = InChild([&] {
        const rlimit low{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_DATA, &low) != 0)
            return 10;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            return 11;
        if (::access(folder.Path("olvren-import-worker").c_str(), X_OK) != 0)
            return 12;
        MessageLog log;
        const Ptr<Scenes::TransformObject, 1> root = Load("good.obj", log);
        if (!root)
        {
            std::fprintf(stderr, "%s\n", log.Dump().c_str());
            return 1;
        }
        return TriangleCount(*root) == 2 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "10: limit not set, 11: could not become nobody, 12: worker not executable for nobody, 1: load failed";
    EXPECT_TRUE(NoChildLeft());
}

// The default ceiling is half of the memory of the program's control group when it has a limit,
// the lowest on the way up its hierarchy; the control group files are read below root.
TEST(WorkerMemoryCeiling, FollowsTheControlGroupsLimit)
{
    struct Case
    {
        const char* what;
        std::string cgroup;
        std::string mountinfo;
        std::vector<std::pair<std::string, std::string>> files;
        uint64_t limit;
    } cases[] = {
        {"v2, limit on the group", "0::/user.slice/app\n",
         "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/user.slice/memory.max", "max\n"}, {"sys/fs/cgroup/user.slice/app/memory.max", "2147483648\n"}},
         2147483648u},
        {"v2, lower limit on a parent", "0::/user.slice/app\n",
         "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/user.slice/memory.max", "1073741824\n"}, {"sys/fs/cgroup/user.slice/app/memory.max", "max\n"}},
         1073741824u},
        {"v2, no limit", "0::/user.slice/app\n", "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/user.slice/app/memory.max", "max\n"}}, 0},
        {"v2 mounted beside v1, inside a namespace root", "4:memory:/box\n0::/box/job\n",
         "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
         "41 31 0:38 /box /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/unified/job/memory.max", "536870912\n"},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"}},
         536870912u},
        {"v1", "9:name=systemd:/\n4:memory:/docker/abc\n",
         "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
         "36 31 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "4294967296\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         4294967296u},
        {"no control group files", "", "", {}, 0},
        {"a limit that is no number", "0::/a\n", "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/a/memory.max", "lots\n"}}, 0},
    };
    for (const Case& c : cases)
    {
        TempFolder root;
        root.WriteText("proc/self/cgroup", c.cgroup);
        root.WriteText("proc/self/mountinfo", c.mountinfo);
        for (const auto& [name, text] : c.files)
            root.WriteText(name, text);
        EXPECT_EQ(CgroupMemoryLimit(root.Root().string()), c.limit) << c.what;
    }
    const uint64_t here = CgroupMemoryLimit();
    if (here > 0)
    {
        EXPECT_LE(DefaultMemoryLimit(), here / 2);
    }
}

// The worker reads the program's own descriptor of the model at positions of its own: the
// program's stream over it is where it was, and reads on from there.
TEST_F(ImportWorkerTest, TheWorkerLeavesTheProgramsFileWhereItWas)
{
    folder.WriteText("good.obj", GoodObj);
    Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(folder.PathString("good.obj"), IO::FileAccess::Read);
    ImportWorker worker;
    MessageLog log;
    const ImportWorker::Result result = worker.Run(stream, "good.obj", StreamOpener(), log.Callback(), ProgressFunction());
    EXPECT_EQ(result.outcome, ImportWorker::Outcome::Scene) << log.Dump();
    EXPECT_GT(result.sceneBytes, 0u);
    EXPECT_EQ(::lseek(stream->GetDescriptor(), 0, SEEK_CUR), 0);
    char first[6] = {};
    ASSERT_EQ(stream->Read(first, 6), 6);
    EXPECT_EQ(std::string(first, 6), std::string(GoodObj, 6));
    EXPECT_TRUE(NoChildLeft());
}

namespace
{
    // An OBJ of one triangle per texture, each texture a file of its own under tex/.
    void WriteTexturedModel(const TempFolder& folder, const std::string& name, int textures)
    {
        std::string obj = "mtllib " + name + ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", mtl;
        for (int i = 0; i < textures; i++)
        {
            const std::string n = std::to_string(i);
            folder.WriteText("tex/t" + n + ".png", n);
            mtl += "newmtl m" + n + "\nmap_Kd tex/t" + n + ".png\n";
            obj += "usemtl m" + n + "\nf 1 2 3\n";
        }
        folder.WriteText(name + ".mtl", mtl);
        folder.WriteText(name + ".obj", obj);
    }
}

// A worker taken over by a file can send any frames at any pace and stop reading: the load it
// serves ends within its time, the program's own warnings still show, and the next load works.
TEST_F(ImportWorkerTest, AWorkerTakenOverCannotHoldTheProgram)
{
    using Seconds = std::chrono::duration<double>;
    const TempFolder elsewhere;
    elsewhere.WriteText("secret.txt", "outside");
    folder.WriteText("good.obj", GoodObj);
    WriteTexturedModel(folder, "many", 300);
    WriteTexturedModel(folder, "three", 3);
    const std::string outside = elsewhere.Path("secret.txt");
    const String missing = u"警告：没有找到文件"_s, failedTexture = u"加载纹理"_s;
    // Every texture fails, those refused once the load's image time is spent saying so, two
    // messages each until the load's message cap holds (the model's own warnings count too).
    const auto everyTextureFails = [&](const MessageLog& log, int textures) {
        const int failed = log.Count(MessageLevel::Warning, failedTexture);
        EXPECT_TRUE(failed == textures || (failed >= textures / 2 && log.Count(MessageLevel::Warning, String(MessagesLeftOut)) == 1))
            << failed << "\n" << log.Dump().substr(0, 2000);
        EXPECT_GE(log.Count(MessageLevel::Error, u"本次加载读取图像的时间已用完，已放弃该图像：tex/t"_s), 1) << log.Dump().substr(0, 2000);
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> hostile; // --hostile WHAT COUNT LENGTH TEXT
        const char* model;
        int stallMs;
        // Seconds: two stall periods and the model's own load, far below what the images would
        // take one after another.
        double within;
        String error;  // empty: the model loads
        std::function<void(const MessageLog&)> check;
    } cases[] = {
        {"asks for more files than any model names, with names longer than a path",
         {"ask-files", std::to_string(MaxFileRequests + 1000), "5000", "-"}, "good.obj", 60000, 30, Stopped + u"good.obj"_s,
         [&](const MessageLog& log) {
             // Its requests are answered "not found" until the cap, which then holds.
             EXPECT_GE(log.Count(MessageLevel::Warning, missing), 1) << log.Dump().substr(0, 2000);
             EXPECT_EQ(log.Count(MessageLevel::Warning, String(MessagesLeftOut)), 1);
         }},
        // Each request is answered before it is read; the requests fill the channel and the
        // program's write waits for a reader that never comes.
        {"answers 3,000 image requests ahead, then stops reading", {"answer-ahead", "3000", "0", "-"}, "many.obj", 1000, 2 * 1.0 + 4, {},
         [&](const MessageLog& log) { everyTextureFails(log, 300); }},
        // A header is no progress: three textures share the load's two stall periods.
        {"sends each texture's header just before the deadline", {"late-header", "1900", "0", "-"}, "three.obj", 2000, 2 * 2.0 + 3, {},
         [&](const MessageLog& log) { everyTextureFails(log, 3); }},
        // Pixels fast enough to earn more time than they take, then no image: what they earned
        // goes with them, or each of the 300 textures would top the load's time up again. (A
        // shorter stall period asks a pace this machine may not reach.)
        {"sends 64 MiB of pixels for each texture, then breaks off before the last MiB", {"break-off", "64", "0", "-"}, "many.obj", 2000,
         2 * 2.0 + 4, {},
         [&](const MessageLog& log) { everyTextureFails(log, 300); }},
        // Past the deadline what had arrived by then is still read, but not what keeps coming.
        {"talks without pause, so that the channel never runs empty", {"chatter-then-open", "4000000000", "0", "-"}, "good.obj", 1000, 1.0 + 4,
         Stalled + u"good.obj"_s,
         [&](const MessageLog& log) { EXPECT_EQ(log.Count(MessageLevel::Warning, String(MessagesLeftOut)), 1) << log.Dump().substr(0, 2000); }},
        {"fills the message cap, then asks for a file outside the model's folder",
         {"chatter-then-open", std::to_string(MaxLoadMessages + 1), "0", outside}, "good.obj", 60000, 30, {},
         [&](const MessageLog& log) {
             EXPECT_EQ(log.Count(MessageLevel::Warning, String(MessagesLeftOut)), 1) << log.Dump().substr(0, 2000);
             EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：文件位于模型文件夹之外  \""_s + String::FromUtf8(outside)), 1)
                 << log.Dump().substr(log.Dump().size() - 2000);
         }},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> behaviour = {"--hostile"};
        behaviour.insert(behaviour.end(), c.hostile.begin(), c.hostile.end());
        GetImportWorkerSettings().program = TestWorkerThat("hostile-worker", behaviour);
        GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(c.stallMs);
        MessageLog log;
        const auto start = std::chrono::steady_clock::now();
        const Ptr<Scenes::TransformObject, 1> root = Load(c.model, log);
        const double took = Seconds(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(took, c.within) << c.what;
        if (c.error.IsEmpty())
        {
            // The stand-in says it read nothing of the model; the image behaviours serve a real one.
            EXPECT_EQ(bool(root), std::string(c.model) != "good.obj") << c.what << "\n" << log.Dump().substr(0, 2000);
            EXPECT_EQ(log.Count(MessageLevel::Error, Stopped) + log.Count(MessageLevel::Error, Stalled), 0) << c.what;
        }
        else
        {
            EXPECT_FALSE(root) << c.what;
            EXPECT_EQ(log.Count(MessageLevel::Error, c.error), 1) << c.what << "\n" << log.Dump().substr(0, 2000);
        }
        c.check(log);
        EXPECT_TRUE(NoChildLeft()) << c.what;
        ExpectGoodLoad();
    }
}
