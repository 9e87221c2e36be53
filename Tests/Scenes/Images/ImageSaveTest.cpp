/*
 * Checks Image::Save against real files. Each test works in a fresh TempFolder, seeds it with
 * known bytes through WriteBytes, saves, then compares ReadBytes and the folder's entry list. A
 * failed save must leave an existing file byte for byte and add no stray entries. A successful one
 * replaces the file, keeps its permission bits and reloads through Image::FromFile. Further cases
 * cover names near the file system's length limit (watched through inotify), a missing parent
 * folder that must raise an Exception, a directory standing in the target's place, and the limits
 * of the Targa header's size fields.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Error.h"
#include "Core/Unicode.h"
#include "Scenes/Images/Image.h"
#include "Support/ImageFiles.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Tests;

namespace
{
    // Turns the std::string paths that TempFolder builds into the String that Save and FromFile
    // take.
    String Text(const std::string& s)
    {
        return String::FromUtf8(s);
    }

    // Sentinel contents written over the target before a save; reading them back unchanged proves
    // that a failed save left the file alone.
    const Bytes Precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
}

TEST(ImageSaveTest, FailedSaveLeavesAnExistingFileUntouched)
{
    struct Case
    {
        const char* name;
        PixelFormat format;
        const char* why;
    };
    // Every row must fail. The reason string, shown through SCOPED_TRACE, tells which refusal the
    // row exercises.
    const Case cases[] = {
        {"out.xyz", PixelFormats::RGB, "no format has that extension"},
        {"out", PixelFormats::RGB, "no extension"},
        {"out.hdr", PixelFormats::RGBA, "the format holds no alpha, in bytes either"},
        {"out.hdr", PixelFormats::RGBAF, "the format holds no alpha"},
        {"out.dds", PixelFormats::RGB, "the format cannot be written"},
        {"out.jpg", PixelFormats::RGBA, "the library fails to write the file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new folder per case, so the entry check sees only this case's files.
        TempFolder folder;
        WriteBytes(folder.File(c.name), Precious);
        Image image(3, 2, c.format, false);
        // Zeroes 3 × 2 pixels at the format's own size, for example 24 bytes for RGBA or 96 for
        // RGBAF.
        std::fill(image.GetData(), image.GetData() + 3 * 2 * c.format.BytesPerPixel(), 0);
        EXPECT_FALSE(image.Save(Text(folder.File(c.name))));
        EXPECT_EQ(ReadBytes(folder.File(c.name)), Precious);
        // Nothing else is left behind.
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{c.name});
    }
}

TEST(ImageSaveTest, SuccessfulSaveReplacesTheFileAndKeepsItsPermissions)
{
    TempFolder folder;
    std::string path = folder.File("result.png");
    WriteBytes(path, Precious);
    // Gives the old file the non-default permission bits 0640, which the replacement must carry
    // over.
    chmod(path.c_str(), 0640);
    Image image(3, 2, PixelFormats::RGB, false);
    // 18 bytes are 3 × 2 pixels at three bytes each.
    std::fill(image.GetData(), image.GetData() + 18, 90);
    ASSERT_TRUE(image.Save(Text(path)));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"result.png"});
    EXPECT_NE(ReadBytes(path), Precious);
    Ptr<Image, 1> loaded = Image::FromFile(Text(path), false);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetWidth(), 3);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masking with 0777 compares only the permission bits, not the file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ImageSaveTest, NewFilesAndUnicodeNamesAreWritten)
{
    TempFolder folder;
    Image image(2, 2, PixelFormats::RGBF, false);
    // Pixel i goes to (i % 2, i / 2), so i = 3 lands at (1, 1) with red 3.
    for (int i = 0; i < 4; i++)
        image.SetPixel(i % 2, i / 2, Pixel(float(i), 1, 2, 1));
    // One float image is saved into six formats, one name has non-ASCII characters, and each file
    // must reload.
    for (const char* name : {"天空.exr", "sky.hdr", "sky.png", "sky.bmp", "sky.tga", "sky.jpg"})
    {
        EXPECT_TRUE(image.Save(Text(folder.File(name)))) << name;
        EXPECT_NE(Image::FromFile(Text(folder.File(name)), true), nullptr) << name;
    }
    EXPECT_EQ(folder.Entries().size(), 6u);
}

// The new file is written beside the old one under a longer name first; that name must not
// outgrow the file system's limit when the chosen name is near it.
TEST(ImageSaveTest, NamesAsLongAsTheFileSystemAllowsAreWritten)
{
    TempFolder folder;
    Image image(2, 2, PixelFormats::RGB, false);
    std::fill(image.GetData(), image.GetData() + 12, 90);
    std::string wide;
    // Each 天 takes three bytes in UTF-8, so 83 of them make 249 bytes. With .png added, the three
    // names below are 255, 253 and 255 bytes long.
    for (int i = 0; i < 83; i++)
        wide += "天";
    // Every name the save creates, its temporary one included, must stay whole UTF-8: file systems that check
    // names refuse a character cut in two.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Reports every file created in the folder from here on. The non-blocking descriptor lets the
    // read loop stop once the queue is drained.
    ASSERT_GE(inotify_add_watch(watch, folder.File("").c_str(), IN_CREATE), 0);
    for (const std::string& name : {std::string(251, 'a') + ".png", wide + ".png", "aa" + wide + ".png"})
    {
        // Each chosen name fits the 255-byte limit by itself; the save's longer temporary name is
        // what must be kept within it.
        ASSERT_LE(name.size(), 255u);
        EXPECT_TRUE(image.Save(Text(folder.File(name)))) << name.size() << " bytes";
        EXPECT_NE(Image::FromFile(Text(folder.File(name)), false), nullptr) << name.size() << " bytes";
    }
    EXPECT_EQ(folder.Entries().size(), 3u);
    // Room for many queued events. Each record is an inotify_event header followed by event->len
    // bytes of padded name.
    alignas(inotify_event) char events[16384];
    int created = 0;
    // read returns -1 once the queue is empty, because the descriptor is non-blocking.
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
    {
        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            const std::string createdName(event->name);
            // A created name counts as whole when decoding it to UTF-16 and encoding it back gives
            // the same bytes.
            std::u16string wideName(Olvren::Unicode::Utf16Length(createdName), u'\0');
            Olvren::Unicode::DecodeUtf8(createdName, wideName.data());
            EXPECT_EQ(Olvren::Unicode::EncodeUtf8(wideName, "?"), createdName);
            created++;
            // Steps over the header and its name to the next record in the buffer.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    // Three saves must give three creations. A file renamed into the folder raises IN_MOVED_TO,
    // not IN_CREATE, so each save may create only one file there.
    EXPECT_EQ(created, 3);
}

TEST(ImageSaveTest, SaveIntoAMissingFolderRaisesTheOpenError)
{
    TempFolder folder;
    Image image(2, 2, PixelFormats::RGB, false);
    std::string path = folder.File("missing/out.png");
    try
    {
        image.Save(Text(path));
        FAIL() << "no error raised";
    }
    catch (const Exception& e)
    {
        // rfind(x, 0) == 0 is a starts-with test: the message must begin with the expected text
        // followed by the full path.
        EXPECT_EQ(std::string(e.what()).rfind("无法打开文件" + path, 0), 0u) << e.what();
    }
    // The missing subfolder is not created as a side effect.
    EXPECT_TRUE(folder.Entries().empty());
}

TEST(ImageSaveTest, AFolderInTheWayIsNotReplaced)
{
    TempFolder folder;
    // A directory takes the target's name. Save must return false without throwing and leave the
    // directory standing.
    std::filesystem::create_directory(folder.File("out.png"));
    Image image(2, 2, PixelFormats::RGB, false);
    EXPECT_FALSE(image.Save(Text(folder.File("out.png"))));
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("out.png")));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.png"});
}

TEST(ImageSaveTest, TargaRefusesSizesItsHeaderCannotHold)
{
    TempFolder folder;
    // 65535 is the largest value a 16-bit Targa size field holds, so this width must save and
    // reload whole.
    Image largest(65535, 1, PixelFormats::RGB, false);
    ASSERT_TRUE(largest.Save(Text(folder.File("largest.tga"))));
    Ptr<Image, 1> loaded = Image::FromFile(Text(folder.File("largest.tga")), false);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetWidth(), 65535);

    // One past that limit in either dimension must be refused, with the sentinel file left intact.
    for (const auto& [width, height] : {std::pair{65536, 1}, std::pair{1, 65536}})
    {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        WriteBytes(folder.File("out.tga"), Precious);
        Image image(width, height, PixelFormats::RGB, false);
        EXPECT_FALSE(image.Save(Text(folder.File("out.tga"))));
        EXPECT_EQ(ReadBytes(folder.File("out.tga")), Precious);
    }
    // Only the two targets remain, with no temporary files.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"largest.tga", "out.tga"}));
}
