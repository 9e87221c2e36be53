#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/IO/FileStream.h"
#include "Core/IO/OrdinaryFile.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Boundary/FileLocator.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Boundary/MessageCap.h"
#include "FileHandlers/Volumes/VolHandler.h"
#include "FileHandlers/Volumes/VoxHandler.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // Runs the opener on a list of names from inside a load and keeps what it returned.
    class ProbeHandler : public FileHandler
    {
    public:
        std::vector<String> names;
        std::vector<String> opened;

        Ptr<Scenes::TransformObject, 1> Load(const Ptr<IO::Stream, 1>&, const StreamOpener& opener) override
        {
            for (const String& name : names)
            {
                Ptr<IO::Stream, 1> s = opener(name);
                auto* file = dynamic_cast<IO::FileStream*>(s.Get());
                opened.push_back(file ? file->GetPath() : String());
            }
            return Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
        }
        using FileHandler::Load;
    };

    std::string LibraryExtensions()
    {
        std::string text;
        FILE* pipe = ::popen("assimp listext 2>/dev/null", "r");
        if (!pipe)
            return text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        return text;
    }
}

TEST(FormatTable, HoldsEveryLibraryExtensionInTheLibrarysOrder)
{
    const Collections::Array<FileFormat>& table = FileHandler::AllHandlers();
    ASSERT_GT(table.Count(), 20);
    EXPECT_EQ(&table, &FileHandler::AllHandlers());
    // The dedicated readers come first, then the library's rows.
    EXPECT_EQ(table[0].Extension, u".vox"_s);
    EXPECT_EQ(table[0].HandlerType, VoxHandler::ClassType());
    EXPECT_EQ(table[1].Extension, u".vol"_s);
    EXPECT_EQ(table[1].HandlerType, VolHandler::ClassType());
    std::string joined;
    for (int32_t i = 2; i < table.Count(); i++)
    {
        const FileFormat& row = table[i];
        EXPECT_EQ(row.Extension[0], u'.');
        EXPECT_TRUE(row.CanLoad);
        EXPECT_FALSE(row.CanSave);
        EXPECT_EQ(row.HandlerType, AssimpHandler::ClassType());
        joined += (joined.empty() ? "*" : ";*") + row.Extension.ToUtf8();
    }
    for (const char* needed : {".obj", ".fbx", ".gltf", ".glb", ".dae", ".3ds", ".ply", ".stl"})
        EXPECT_NE(joined.find(std::string(needed) + ";"), std::string::npos) << needed;

    const std::string reported = LibraryExtensions();
    if (reported.empty())
        GTEST_SKIP() << "assimp command not available";
    EXPECT_EQ(joined, reported);
}

TEST(FormatTable, ChoosesHandlerByExtensionIgnoringCase)
{
    struct Case
    {
        const char16_t* extension;
        bool found;
    } cases[] = {
        {u".obj", true}, {u".OBJ", true}, {u".Fbx", true}, {u".glb", true}, {u".mesh.xml", true},
        {u"obj", false}, {u".ob", false}, {u".objx", false}, {u"", false}, {u".", false}, {u".png", false},
    };
    for (const Case& c : cases)
    {
        Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(String(c.extension));
        EXPECT_EQ(static_cast<bool>(handler), c.found) << String(c.extension).ToUtf8();
        if (handler)
        {
            EXPECT_EQ(handler->GetType(), AssimpHandler::ClassType());
            EXPECT_FALSE(handler->ProgressCallback);
            EXPECT_FALSE(handler->MessageCallback);
        }
    }
}

TEST(FormatTable, SavingIsRefusedWithoutTouchingTheFile)
{
    TempFolder folder;
    folder.WriteText("keep.obj", "v 0 0 0\n");
    AssimpHandler handler;
    EXPECT_FALSE(handler.Save(folder.PathString("keep.obj"), Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject())));
    EXPECT_EQ(ReadBytes(folder.Path("keep.obj")).size(), 8u);
}

class OpenerTest : public ::testing::Test
{
protected:
    TempFolder folder;

    void SetUp() override
    {
        folder.WriteText("m/a.obj", "main");
        folder.WriteText("m/tex/b.png", "b");
        folder.WriteText("m/c.png", "c");
        folder.WriteText("m/Upper.PNG", "upper");
        folder.WriteText("x.mtl", "outside");
        folder.WriteText("y/d.png", "d");
        std::filesystem::create_directories(folder.Root() / "m/dir.png");
        ::mkfifo(folder.Path("m/pipe.png").c_str(), 0600);
    }
};

TEST_F(OpenerTest, FindsNamedFilesNextToTheModelFirst)
{
    const std::string outsideFile = folder.Path("x.mtl");
    struct Case
    {
        std::string name;
        std::string expected;  // relative to the folder; empty: not found
        int warnings;          // not found, or outside the model's folder
    } cases[] = {
        {"tex/b.png", "m/tex/b.png", 0},
        {"tex\\b.png", "m/tex/b.png", 0},
        {"./tex/b.png", "m/tex/b.png", 0},
        {"C:\\models\\tex\\c.png", "m/c.png", 0},
        {"/nowhere/at/all/c.png", "m/c.png", 0},
        {"upper.png", "m/Upper.PNG", 0},
        // Only the last component is matched loosely: tex/ exists, TEX/ does not.
        {"TEX/B.PNG", "", 1},
        {"../x.mtl", "x.mtl", 1},
        {outsideFile, "x.mtl", 1},
        // A leading separator is joined to the model's folder like any other name.
        {"\\..\\y\\d.png", "y/d.png", 1},
        {"/tex/b.png", "m/tex/b.png", 0},
        {"missing.png", "", 1},
        {"dir.png", "", 1},
        {"pipe.png", "", 1},
        {"", "", 1},
    };
    for (const Case& c : cases)
    {
        ProbeHandler handler;
        MessageLog log;
        handler.MessageCallback = log.Callback();
        handler.names = {String::FromUtf8(c.name)};
        ASSERT_TRUE(handler.Load(folder.PathString("m/a.obj")));
        ASSERT_EQ(handler.opened.size(), 1u);
        const std::string got = handler.opened[0].ToUtf8();
        if (c.expected.empty())
            EXPECT_TRUE(got.empty()) << c.name << " -> " << got;
        else
            EXPECT_EQ(std::filesystem::path(got), std::filesystem::path(folder.Path(c.expected))) << c.name;
        EXPECT_EQ(log.Count(MessageLevel::Warning), c.warnings) << c.name << "\n" << log.Dump();
        if (c.expected.empty())
        {
            EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \""_s + String::FromUtf8(c.name) + u"\"！"), 1)
                << log.Dump();
        }
    }
}

TEST_F(OpenerTest, AModelWithoutFolderLooksInTheCurrentFolder)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(folder.Path("m").c_str()), 0);
    ProbeHandler handler;
    MessageLog log;
    handler.MessageCallback = log.Callback();
    handler.names = {u"tex/b.png"_s, u"../x.mtl"_s};
    const bool loaded = static_cast<bool>(handler.Load(u"a.obj"_s));
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::filesystem::path(handler.opened[0].ToUtf8()), std::filesystem::path(folder.Path("m/tex/b.png")));
    EXPECT_EQ(std::filesystem::path(handler.opened[1].ToUtf8()), std::filesystem::path(folder.Path("x.mtl")));
    EXPECT_EQ(log.Count(MessageLevel::Warning), 1) << log.Dump();
}

TEST_F(OpenerTest, AMissingMainFileRaises)
{
    ProbeHandler handler;
    EXPECT_THROW(handler.Load(folder.PathString("m/none.obj")), std::exception);
    EXPECT_THROW(handler.Load(folder.PathString("m/dir.png")), std::exception);
}

// The kernel's own files (the program's environment, memory map or memory) are never opened for a
// model, whichever way it names them: through a link in its folder, absolutely, or climbing out of
// its folder.
TEST_F(OpenerTest, KernelFilesAreNotFound)
{
    std::filesystem::create_symlink("/proc/self/environ", folder.Root() / "m/environ.mtl");
    std::filesystem::create_symlink("/proc/self", folder.Root() / "m/self");
    std::filesystem::create_symlink("/sys/kernel", folder.Root() / "m/kernel");
    std::string up;
    for (const auto& part : folder.Root() / "m")
        up += part == "/" ? "" : "../";
    const std::vector<std::string> names = {
        "environ.mtl", "self/maps", "self/mem", "/proc/self/environ", up + "proc/self/maps",
        "\\..\\..\\..\\..\\..\\..\\..\\..\\proc\\self\\status", "kernel/notes", "/sys/kernel/notes", "/dev/zero",
    };
    for (const std::string& name : names)
    {
        ProbeHandler handler;
        MessageLog log;
        handler.MessageCallback = log.Callback();
        handler.names = {String::FromUtf8(name)};
        ASSERT_TRUE(handler.Load(folder.PathString("m/a.obj")));
        ASSERT_EQ(handler.opened.size(), 1u);
        EXPECT_TRUE(handler.opened[0].IsEmpty()) << name << " -> " << handler.opened[0].ToUtf8();
        EXPECT_EQ(log.Count(MessageLevel::Warning), 1) << name << "\n" << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \""_s + String::FromUtf8(name) + u"\"！"), 1) << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Error), 0) << name << "\n" << log.Dump();
    }
}

// Whether a file lies outside the model's folder is judged where its links lead.
TEST_F(OpenerTest, TheOutsideWarningSeesThroughLinks)
{
    folder.WriteText("elsewhere/t.png", "t");
    std::filesystem::create_symlink(folder.Root() / "elsewhere", folder.Root() / "m/shared");
    std::filesystem::create_symlink(folder.Root() / "m", folder.Root() / "linked");
    struct Case
    {
        std::string model;
        std::string name;
        std::string expected;
        int outside;
    } cases[] = {
        {"m/a.obj", "shared/t.png", "m/shared/t.png", 1},
        {"m/a.obj", "tex/b.png", "m/tex/b.png", 0},
        // The model opened through a link to its folder: its own files are inside.
        {"linked/a.obj", "tex/b.png", "linked/tex/b.png", 0},
        {"linked/a.obj", "c.png", "linked/c.png", 0},
    };
    for (const Case& c : cases)
    {
        ProbeHandler handler;
        MessageLog log;
        handler.MessageCallback = log.Callback();
        handler.names = {String::FromUtf8(c.name)};
        ASSERT_TRUE(handler.Load(folder.PathString(c.model)));
        EXPECT_EQ(std::filesystem::path(handler.opened[0].ToUtf8()), std::filesystem::path(folder.Path(c.expected))) << c.name;
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：文件位于模型文件夹之外"_s), c.outside) << c.model << " " << c.name << "\n" << log.Dump();
    }
}

// One load lists a folder once, however many names it looks up there: a name that differs in
// letter case from a file added meanwhile is found by the next load.
TEST_F(OpenerTest, ALoadListsEachFolderOnce)
{
    FileLocator locator(folder.PathString("m"));
    EXPECT_EQ(locator.Find(u"UPPER.png"_s).Path.ToUtf8(), folder.Path("m/Upper.PNG"));
    EXPECT_TRUE(locator.Find(u"LATE.PNG"_s).Path.IsEmpty());
    folder.WriteText("m/late.png", "late");
    EXPECT_TRUE(locator.Find(u"LATE.PNG"_s).Path.IsEmpty());
    // The exact name needs no listing.
    EXPECT_EQ(locator.Find(u"late.png"_s).Path.ToUtf8(), folder.Path("m/late.png"));
    EXPECT_EQ(FileLocator(folder.PathString("m")).Find(u"LATE.PNG"_s).Path.ToUtf8(), folder.Path("m/late.png"));
}

// A name that misses by letter case is matched against its folder's listing, but never against a
// folder of the kernel's: their listings name the processes and devices beside the program.
TEST_F(OpenerTest, KernelFoldersAreNeverListed)
{
    std::filesystem::create_symlink("/proc/self", folder.Root() / "m/self");
    std::filesystem::create_symlink("/dev", folder.Root() / "m/devices");
    const std::vector<std::string> names = {
        "/proc/self/STATUS", "/proc/1/ENVIRON", "/PROC/self/status", "/dev/NULL", "/sys/power/STATE",
        "self/MAPS", "devices/ZERO", "\\..\\..\\..\\..\\..\\..\\..\\..\\proc\\self\\STATUS", "UPPER.png",
    };
    FileLocator locator(folder.PathString("m"));
    for (const std::string& name : names)
        locator.Find(String::FromUtf8(name));
    const std::vector<std::string> listed = locator.ListedFolders();
    // The model's own folder was listed (for "UPPER.png" and the last part of every name).
    EXPECT_NE(std::find(listed.begin(), listed.end(), folder.Path("m")), listed.end());
    for (const std::string& f : listed)
    {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(f, error);
        EXPECT_FALSE(IO::IsKernelPath(error ? f : resolved.string())) << f;
    }
}

// A load keeps the listings of folders that exist only, each once under its resolved name, and
// charges them to what its budget can spare; a listing that does not fit is given up and never
// tried again in that load, its names still found by letter case.
TEST_F(OpenerTest, OnlyFoldersThatExistAreKeptAndChargedToTheLoad)
{
    folder.WriteText("m/sub/Shared.PNG", "s");
    std::filesystem::create_symlink(folder.Root() / "m/sub", folder.Root() / "m/link");
    std::vector<std::string> missing;
    for (int i = 0; i < 1000; i++)
        missing.push_back("gone" + std::to_string(i) + "/x.png");
    const std::vector<std::string> oneFolder = {"sub/shared.png", "link/SHARED.png", "sub/../link/shared.PNG", "./sub//shared.png"};
    constexpr uint64_t plenty = uint64_t(1) << 30;
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        uint64_t budget;
        uint64_t reserve; // kept for what the load cannot do without
        size_t kept;
        bool found; // every name
    } cases[] = {
        // Only the model's own folder, where each name's last part is looked for too.
        {"1,000 names in folders that do not exist", missing, plenty, 0, 1, false},
        {"a name longer than a path can be", {std::string(5000, 'a') + "/x.png"}, plenty, 0, 0, false},
        {"one folder under four names", oneFolder, plenty, 0, 1, true},
        {"the same under a budget too small for its listing", oneFolder, 64, 0, 0, true},
        {"the same when all but a little of the budget is kept for the scene", oneFolder, plenty, plenty - 64, 0, true},
    };
    for (const Case& c : cases)
    {
        FileLocator locator(folder.PathString("m"));
        LoadBudget budget(c.budget);
        budget.Reserve(c.reserve);
        for (const std::string& name : c.names)
            EXPECT_EQ(locator.Find(String::FromUtf8(name), &budget).Path.IsEmpty(), !c.found) << c.what << ": " << name.substr(0, 100);
        EXPECT_EQ(locator.ListedFolders().size(), c.kept) << c.what;
        EXPECT_EQ(budget.Used() > 0, c.kept > 0) << c.what;
        // With room again, a folder that did not fit is not listed again (nor one listed before).
        budget.Reserve(0);
        for (const std::string& name : c.names)
            EXPECT_EQ(locator.Find(String::FromUtf8(name), &budget).Path.IsEmpty(), !c.found) << c.what << ": " << name.substr(0, 100);
        EXPECT_EQ(locator.ListedFolders().size(), c.kept) << c.what << ", again";
    }
}

// A load names the first files it reads from outside the model's folder, each once however it
// is named, and counts the rest in one line after them: thousands cannot push the log's other
// entries out, nor hide that they were read.
TEST_F(OpenerTest, OutsideFilesAreNamedUpToABoundAndTheRestCounted)
{
    constexpr int most = 3000;
    for (int i = 0; i < most; i++)
        folder.WriteText("out/f" + std::to_string(i) + ".png", "o");
    const String named = u"警告：文件位于模型文件夹之外"_s, outsideAtAll = u"位于模型文件夹之外"_s;
    struct Case
    {
        int files;
        int namings;  // each file by its relative name, then its absolute one
        int counted; // in the last line; 0: no such line
    } cases[] = {
        {1, 2, 0},
        {static_cast<int>(MaxOutsideFilesNamed), 1, 0},
        {static_cast<int>(MaxOutsideFilesNamed) + 1, 1, 1},
        {most, 2, most - static_cast<int>(MaxOutsideFilesNamed)},
    };
    for (const Case& c : cases)
    {
        ProbeHandler handler;
        MessageLog log;
        handler.MessageCallback = log.Callback();
        for (int pass = 0; pass < c.namings; pass++)
        {
            for (int i = 0; i < c.files; i++)
            {
                const std::string file = "out/f" + std::to_string(i) + ".png";
                handler.names.push_back(String::FromUtf8(pass == 0 ? "../" + file : folder.Path(file)));
            }
        }
        handler.names.push_back(u"tex/b.png"_s);
        ASSERT_TRUE(handler.Load(folder.PathString("m/a.obj")));
        const int namedLines = std::min(c.files, static_cast<int>(MaxOutsideFilesNamed));
        EXPECT_EQ(log.Count(MessageLevel::Warning, named), namedLines) << c.files;
        EXPECT_EQ(log.Count(MessageLevel::Warning, outsideAtAll), namedLines + (c.counted > 0 ? 1 : 0)) << c.files;
        EXPECT_EQ(log.Count(MessageLevel::Warning), log.Count(MessageLevel::Warning, outsideAtAll)) << c.files;
        if (c.counted > 0)
        {
            ASSERT_FALSE(log.All().empty());
            EXPECT_EQ(log.All().back().second.ToUtf8(), "警告：另有 " + std::to_string(c.counted) + " 个文件位于模型文件夹之外");
        }
        EXPECT_EQ(std::count(handler.opened.begin(), handler.opened.end(), String()), 0) << c.files;
    }

    // The same through the import worker, whose messages pass a cap the warnings do not count against.
    std::string obj;
    for (int i = 0; i < static_cast<int>(MaxOutsideFilesNamed) + 50; i++)
    {
        folder.WriteText("out/m" + std::to_string(i) + ".mtl", "newmtl m" + std::to_string(i) + "\nKd 1 0 0\n");
        obj += "mtllib ../out/m" + std::to_string(i) + ".mtl\n";
    }
    folder.WriteText("m/many.obj", obj + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    AssimpHandler handler;
    MessageLog log;
    handler.MessageCallback = log.Callback();
    ASSERT_TRUE(handler.Load(folder.PathString("m/many.obj"))) << log.Dump().substr(0, 2000);
    EXPECT_EQ(log.Count(MessageLevel::Warning, named), static_cast<int>(MaxOutsideFilesNamed));
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：另有 50 个文件位于模型文件夹之外"_s), 1) << log.Dump().substr(0, 2000);
}
