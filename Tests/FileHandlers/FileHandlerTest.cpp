#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/IO/FileStream.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/FileLocator.h"
#include "FileHandlers/VolHandler.h"
#include "FileHandlers/VoxHandler.h"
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
