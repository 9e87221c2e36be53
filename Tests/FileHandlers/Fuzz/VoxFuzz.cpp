/*
 * Fuzzes VoxHandler through LoadBothWays, seeded with three files built from chunks. Each chunk is
 * a four-letter id, the content size, the children size, the content, then the children. A file is
 * the 'VOX ' tag, a version, and one MAIN chunk with no content whose children are all the given
 * chunks.
 */
#include "FileHandlers/Volumes/VoxHandler.h"
#include "FuzzTarget.h"
#include "LoadBothWays.h"

namespace Olvren::FuzzTests
{
    namespace
    {
        void Put(Bytes& out, int32_t v)
        {
            // Low byte first on any host, so 0x03030205 becomes 05 02 03 03.
            for (int i = 0; i < 4; i++)
                out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        }

        Bytes Chunk(const char* id, const Bytes& content, const Bytes& children = {})
        {
            Bytes out(id, id + 4);
            Put(out, static_cast<int32_t>(content.size()));
            // Counts the bytes of all nested chunks, headers included; Chunk("SIZE", Ints({2, 2,
            // 2})) is 12 header bytes plus 12 content bytes, 24 in all.
            Put(out, static_cast<int32_t>(children.size()));
            out.insert(out.end(), content.begin(), content.end());
            out.insert(out.end(), children.begin(), children.end());
            return out;
        }

        Bytes Ints(std::initializer_list<int32_t> values)
        {
            Bytes out;
            for (int32_t v : values)
                Put(out, v);
            return out;
        }

        Bytes File(int32_t version, std::initializer_list<Bytes> chunks)
        {
            Bytes children;
            for (const Bytes& c : chunks)
                children.insert(children.end(), c.begin(), c.end());
            Bytes out = {'V', 'O', 'X', ' '};
            Put(out, version);
            const Bytes main = Chunk("MAIN", {}, children);
            out.insert(out.end(), main.begin(), main.end());
            return out;
        }
    }

    std::vector<Bytes> Seeds()
    {
        Bytes palette;
        // 256 four-byte entries, 1024 bytes in all.
        for (int k = 0; k < 256; k++)
            palette.insert(palette.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), 7, 255});
        const Bytes voxels = Chunk("XYZI", Ints({3, 0x01000000, 0x02010101, 0x03030205}));
        // The third seed has two SIZE and XYZI pairs after PACK, and an nTRN chunk with an nGRP
        // child, so the loader meets two models and a chunk that has children.
        return {
            File(150, {Chunk("SIZE", Ints({2, 2, 2})), Chunk("XYZI", Ints({1, 0x01000000}))}),
            File(150, {Chunk("SIZE", Ints({4, 3, 2})), voxels, Chunk("RGBA", palette)}),
            File(200, {Chunk("PACK", Ints({2})), Chunk("SIZE", Ints({1, 1, 1})), Chunk("XYZI", Ints({1, 0x00000000})),
                       Chunk("SIZE", Ints({4, 3, 2})), voxels, Chunk("nTRN", Ints({0, 0}), Chunk("nGRP", Ints({1}))),
                       Chunk("MATL", Ints({1, 0})), Chunk("RGBA", palette)}),
        };
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Olvren::FuzzTests::LoadBothWays<Olvren::FileHandlers::VoxHandler>(data, size);
    return 0;
}
