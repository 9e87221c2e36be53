/*
 * Checks how the path helpers split a name into directory, file name and extension. It also covers
 * resolving relative and dotted paths against the working directory, finding the running program,
 * and testing whether a path exists. Both table tests turn each UTF-8 case into a String, call the
 * helper, compare the UTF-8 result and tag any failure with the input path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Core/IO/Path.h"

using namespace Olvren;
using namespace Olvren::IO;

namespace
{
    // Converts back to std::string so results compare directly with the narrow literals in the
    // tables and print readably in assertion messages.
    std::string Utf8(const String& s)
    {
        return s.ToUtf8();
    }
}

TEST(PathTest, SplitsNames)
{
    struct Case
    {
        const char* path;
        const char* extension;
        const char* directory;
        const char* fileName;
        const char* withoutExtension;
    };
    // Both separators are accepted, even mixed in one path. The extension keeps its dot and comes
    // only from the last name, so "x.tar.gz" gives ".gz" and "name." gives ".". A trailing
    // separator leaves an empty file name, "/x" gives an empty directory, and ".." counts as a
    // file name.
    const Case cases[] = {
        {"file", "", "", "file", "file"},
        {"x.tar.gz", ".gz", "", "x.tar.gz", "x.tar"},
        {"C:\\dir\\x.tar.gz", ".gz", "C:\\dir", "x.tar.gz", "x.tar"},
        {"/home/user/models/robot.obj", ".obj", "/home/user/models", "robot.obj", "robot"},
        {"textures\\wood.PNG", ".PNG", "textures", "wood.PNG", "wood"},
        {"mixed/dir\\tex.jpg", ".jpg", "mixed/dir", "tex.jpg", "tex"},
        // A dot in a folder is no extension of the file.
        {"C:\\a.b\\file", "", "C:\\a.b", "file", "file"},
        {".cache/model", "", ".cache", "model", "model"},
        {"/home/user/.cache/model.vox", ".vox", "/home/user/.cache", "model.vox", "model"},
        {"v1.2/data", "", "v1.2", "data", "data"},
        // A leading dot marks a hidden name.
        {"/home/user/.hidden", "", "/home/user", ".hidden", ".hidden"},
        {".hidden.obj", ".obj", "", ".hidden.obj", ".hidden"},
        {"name.", ".", "", "name.", "name"},
        {"../model", "", "..", "model", "model"},
        {"dir/..", "", "dir", "..", ".."},
        {"dir/", "", "dir", "", ""},
        {"/x", "", "", "x", "x"},
        {"", "", "", "", ""},
        {"模型/汽车.fbx", ".fbx", "模型", "汽车.fbx", "汽车"},
    };
    for (const Case& c : cases)
    {
        const String path = String::FromUtf8(c.path);
        EXPECT_EQ(Utf8(Path::GetExtension(path)), c.extension) << c.path;
        EXPECT_EQ(Utf8(Path::GetDirectoryName(path)), c.directory) << c.path;
        EXPECT_EQ(Utf8(Path::GetFileName(path)), c.fileName) << c.path;
        EXPECT_EQ(Utf8(Path::GetFileNameWithoutExtension(path)), c.withoutExtension) << c.path;
    }
}

TEST(PathTest, FullPath)
{
    // Relative cases are expected under the working directory joined with '/', so the expectations
    // assume a POSIX-style current path.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case
    {
        std::string path;
        std::string expected;
    };
    // "a/../b/./c.obj" shows that ".." removes the name before it and "." is dropped, both before
    // and after joining with the working directory.
    const Case cases[] = {
        {"model.obj", cwd + "/model.obj"},
        {"a/../b/./c.obj", cwd + "/b/c.obj"},
        {"/tmp/x/../y.obj", "/tmp/y.obj"},
        {"/already/full.obj", "/already/full.obj"},
        {"贴图/木.png", cwd + "/贴图/木.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(Path::GetFullPath(String::FromUtf8(c.path))), c.expected) << c.path;

    // Far longer than a fixed buffer of 1024 characters.
    std::string longName;
    // Thirty folders of 100 letters plus separators, then "end.obj", give 3037 characters.
    for (int i = 0; i < 30; ++i)
        longName += std::string(100, static_cast<char>('a' + i % 26)) + "/";
    longName += "end.obj";
    const String full = Path::GetFullPath(String::FromUtf8(longName));
    EXPECT_EQ(Utf8(full), cwd + "/" + longName);
}

TEST(PathTest, StartupFileIsThisProgram)
{
    // The file name must match the test executable's name exactly, so renaming the test target
    // breaks this check.
    const String file = Path::GetStartupFile();
    EXPECT_EQ(Utf8(Path::GetFileName(file)), "Core_PathTest");
    EXPECT_TRUE(std::filesystem::path(Utf8(file)).is_absolute());
    EXPECT_TRUE(File::Exists(file));
}

TEST(PathTest, FileExists)
{
    const std::string temp = std::filesystem::temp_directory_path().string();
    EXPECT_TRUE(File::Exists(String::FromUtf8(temp)));
    EXPECT_TRUE(File::Exists(Path::GetStartupFile()));
    EXPECT_FALSE(File::Exists(String::FromUtf8(temp + "/no-such-file-here.obj")));
    // An empty String must not be taken as the current directory.
    EXPECT_FALSE(File::Exists(String()));
}
