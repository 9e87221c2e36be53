#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/IO/MemoryStream.h"
#include "FileHandlers/Worker/WebPHelperThread.h"
#include "ImportWorker/LibraryNeeds.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // The start of a lossy key frame of the given width: its tag, start code and size.
    Bytes Lossy(uint32_t width) { return Join({Bytes{0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a}, Le(width, 2), Le(8, 2), Bytes(20, 0)}); }

    bool Needs(const Bytes& file, int64_t at = 0)
    {
        Bytes padded(static_cast<size_t>(at), 0);
        padded.insert(padded.end(), file.begin(), file.end());
        padded.reserve(1);
        IO::MemoryStream stream(padded.data(), static_cast<int32_t>(padded.size()));
        stream.SetPosition(at);
        const bool needs = NeedsWebPHelperThread(stream);
        EXPECT_EQ(stream.GetPosition(), at);
        return needs;
    }
}

// Which images libwebp would decode with its helper thread, read from the file's chunks as the
// image library's reader finds the image; anything else, damaged files included, is no reason
// to refuse.
TEST(WebPHelperThread, OnlyAWideLossyImageNeedsIt)
{
    const Bytes extended = Chunk("VP8X", Join({{0x10, 0, 0, 0}, Le(639, 3), Le(7, 3)}));
    const auto frame = [](const Bytes& image) { return Chunk("ANMF", Join({Le(0, 3), Le(0, 3), Le(639, 3), Le(7, 3), Le(100, 3), {0}, image})); };
    struct Case
    {
        const char* what;
        Bytes file;
        bool needs;
    } cases[] = {
        {"lossy, 640 wide", Riff(Chunk("VP8 ", Lossy(640))), true},
        {"lossy, 512 wide", Riff(Chunk("VP8 ", Lossy(512))), true},
        {"lossy, 511 wide", Riff(Chunk("VP8 ", Lossy(511))), false},
        {"lossy, 511 wide with its scale bits set", Riff(Chunk("VP8 ", Lossy(511 | 0xc000))), false},
        {"lossless, 640 wide", Riff(Chunk("VP8L", Bytes(20, 0xff))), false},
        {"extended, with alpha and unknown chunks first", Riff(Join({extended, Chunk("ICCP", Bytes(7, 1)), Chunk("ALPH", Bytes(9, 0)), Chunk("VP8 ", Lossy(640))})), true},
        {"an animation whose first frame is lossy", Riff(Join({extended, Chunk("ANIM", Bytes(6, 0)), frame(Chunk("VP8 ", Lossy(640)))})), true},
        {"an animation whose first frame is lossless", Riff(Join({extended, Chunk("ANIM", Bytes(6, 0)), frame(Chunk("VP8L", Bytes(20, 0))), frame(Chunk("VP8 ", Lossy(640)))})), false},
        {"no key frame", Riff(Chunk("VP8 ", Join({Bytes{0x51, 0x01, 0x00, 0, 0, 0}, Le(640, 2), Le(8, 2)}))), false},
        {"a chunk running past the RIFF size", Riff(Join({Chunk("ICCP", Bytes(4, 0), 0xfffffff0u), Chunk("VP8 ", Lossy(640))})), false},
        {"a frame shorter than its header", Riff(Join({extended, Chunk("ANMF", Bytes(4, 0)), Chunk("VP8 ", Lossy(640))})), false},
        {"RIFF of another kind", Join({Bytes{'R', 'I', 'F', 'F'}, Le(40, 4), Bytes{'W', 'A', 'V', 'E'}, Chunk("VP8 ", Lossy(640))}), false},
        {"nothing", Bytes(), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Needs(c.file), c.needs) << c.what;
        EXPECT_EQ(Needs(c.file, 5), c.needs) << c.what << ", further into the stream";
        // Cut anywhere, it reads no further than it has and needs nothing it did not see.
        for (size_t cut = 0; cut < c.file.size(); cut++)
            EXPECT_TRUE(!Needs(Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(cut))) || c.needs) << c.what << ", cut at " << cut;
    }
    // A file of endless empty chunks before its image is not walked to the end.
    Bytes endless;
    for (int i = 0; i < 5000; i++)
    {
        const Bytes junk = Chunk("JUNK", {});
        endless.insert(endless.end(), junk.begin(), junk.end());
    }
    EXPECT_FALSE(Needs(Riff(Join({endless, Chunk("VP8 ", Lossy(640))}))));
}

// libwebp's interface is given only to a version whose layout of it is known, and counts only
// when the setter takes it.
TEST(WebPHelperThread, TheOneThreadInterfaceGoesOnlyToKnownVersions)
{
    static int calls;
    const ImportWorker::WebPInterfaceSetter takes = [](const ImportWorker::WebPWorkerInterface*) { return ++calls, 1; };
    const ImportWorker::WebPInterfaceSetter refuses = [](const ImportWorker::WebPWorkerInterface*) { return ++calls, 0; };
    struct Case
    {
        int version;
        ImportWorker::WebPInterfaceSetter setter;
        bool called, taken;
    } cases[] = {
        {0x000406, takes, false, false}, // its setter returned nothing
        {0x000500, takes, true, true},
        {0x010204, takes, true, true},
        {0x010600, takes, true, true},
        {0x020000, takes, false, false},
        {0, takes, false, false}, // no version to be had
        {0x010204, refuses, true, false},
        {0x010204, nullptr, false, false},
    };
    for (const Case& c : cases)
    {
        calls = 0;
        EXPECT_EQ(ImportWorker::DecodeWebPOnOneThread(c.version, c.setter), c.taken) << std::hex << c.version;
        EXPECT_EQ(ImportWorker::WebPDecodesOnOneThread(), c.taken) << std::hex << c.version;
        EXPECT_EQ(calls, c.called ? 1 : 0) << std::hex << c.version;
    }
}
