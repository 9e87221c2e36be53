/*
 * Turns a chunked ".vox" voxel model into a volume node. Load checks the magic and version, reads
 * the MAIN chunk's header, then walks its children. It picks out the grid size, the voxel records
 * and an optional palette, and seeks past everything else. Each chunk's end is checked against
 * MAIN's end before its content is read. Voxel records are painted into a zeroed RGBA grid from
 * the file's palette or a built-in default. MakeVolumeNode then places the grid in a box centred
 * on the origin.
 */
#include "FileHandlers/Volumes/VoxHandler.h"

#include <array>
#include <cstring>
#include <vector>

#include "FileHandlers/Volumes/BinaryInput.h"
#include "FileHandlers/Volumes/VolumeNode.h"
#include "Scenes/Images/Voxel.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // Packs four characters with the first in the lowest byte, so the value equals what
        // ReadInt32 gives for those bytes in the file.
        constexpr int32_t ChunkId(const char (&id)[5])
        {
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(id[0])) |
                                        static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
                                        static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 16 |
                                        static_cast<uint32_t>(static_cast<unsigned char>(id[3])) << 24);
        }

        constexpr int32_t Magic = ChunkId("VOX ");
        constexpr int32_t Main = ChunkId("MAIN");
        constexpr int32_t Size = ChunkId("SIZE");
        constexpr int32_t Xyzi = ChunkId("XYZI");
        constexpr int32_t Rgba = ChunkId("RGBA");
        // A chunk header is three int32 values: id, content size and children size.
        constexpr int64_t HeaderBytes = 12;
        // The 256th palette record stands for no index and may be missing.
        constexpr int32_t PaletteBytes = 255 * 4;

        using Palette = std::array<std::array<uint8_t, 4>, 256>;

        // The editor's palette for files without one: a 6-level colour cube without black, then
        // ten-step ramps of red, green, blue and grey.
        Palette MakeDefaultPalette()
        {
            static constexpr uint8_t cube[6] = {255, 204, 153, 102, 51, 0};
            static constexpr uint8_t ramp[10] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
            Palette palette{};
            // Index 0 stays all zero. For i = 1, c = 0 gives (255, 255, 255). For i = 215, c = 214
            // gives (0, 0, 51).
            for (int i = 1; i <= 215; i++)
            {
                const int c = i - 1;
                palette[i] = {cube[c / 36], cube[c / 6 % 6], cube[c % 6], 255};
            }
            // Indices 216 to 225 are red, 226 to 235 green, 236 to 245 blue and 246 to 255 grey,
            // each running from 238 down to 17.
            for (int k = 0; k < 10; k++)
            {
                const uint8_t v = ramp[k];
                palette[216 + k] = {v, 0, 0, 255};
                palette[226 + k] = {0, v, 0, 255};
                palette[236 + k] = {0, 0, v, 255};
                palette[246 + k] = {v, v, v, 255};
            }
            return palette;
        }

        struct Chunk
        {
            int32_t id = 0;
            int32_t content = 0;
            int32_t children = 0;
            // Stream position just past the chunk's content and children.
            int64_t end = 0;
        };

        // Reads a header at the stream's position: false when it is cut short, has a negative size
        // or ends after limit.
        bool ReadChunk(BinaryInput& in, int64_t limit, Chunk& chunk)
        {
            const int64_t start = in.Position();
            if (start < 0 || !in.ReadInt32(chunk.id) || !in.ReadInt32(chunk.content) || !in.ReadInt32(chunk.children))
                return false;
            if (chunk.content < 0 || chunk.children < 0)
                return false;
            // Both sizes are non-negative int32 values, so this int64 sum cannot overflow.
            chunk.end = start + HeaderBytes + chunk.content + chunk.children;
            return chunk.end <= limit;
        }
    }

    VoxHandler::~VoxHandler() = default;

    const Collections::Array<FileFormat>& VoxHandler::Formats()
    {
        static const Collections::Array<FileFormat> rows = MakeFormats<VoxHandler>({u".vox"});
        return rows;
    }

    Ptr<Scenes::TransformObject, 1> VoxHandler::Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener&)
    {
        const String formatError = u"文件格式错误！"_s;
        auto fail = [this](const String& text) {
            Report(MessageLevel::Error, text);
            return Ptr<Scenes::TransformObject, 1>();
        };
        if (!stream)
            return fail(formatError);
        BinaryInput in(*stream);

        int32_t magic = 0;
        in.ReadInt32(magic);
        if (magic != Magic)
            return fail(formatError);
        int32_t version = 0;
        in.ReadInt32(version);
        if (version != 150 && version != 200)
            return fail(u"文件版本错误！"_s);

        const int64_t remaining = in.Remaining();
        const int64_t start = in.Position();
        if (start < 0)
            return fail(formatError);
        const int64_t streamEnd = remaining >= 0 ? start + remaining : INT64_MAX;

        Chunk main;
        // The id is checked before the read's result, so a file with some other first chunk gets
        // its own message.
        const bool mainRead = ReadChunk(in, streamEnd, main);
        if (main.id != Main)
            return fail(u"未找到 main chunk！"_s);
        // Seeking past MAIN's own content leaves the position at its first child.
        if (!mainRead || !in.Seek(start + HeaderBytes + main.content))
            return fail(formatError);

        bool hasSize = false;
        int32_t size[3] = {};
        std::vector<uint8_t> voxels;
        bool hasPalette = false;
        uint8_t filePalette[PaletteBytes] = {};

        // Every chunk moves the position on by at least its header, so the walk ends.
        for (int64_t position = in.Position(); position < main.end; position = in.Position())
        {
            Chunk chunk;
            if (!ReadChunk(in, main.end, chunk))
                return fail(formatError);
            if (chunk.id == Size)
            {
                // Only the first 12 bytes are read. A later SIZE chunk overwrites an earlier one.
                if (chunk.content < 12 || !in.ReadInt32(size[0]) || !in.ReadInt32(size[1]) || !in.ReadInt32(size[2]))
                    return fail(formatError);
                hasSize = true;
            }
            else if (chunk.id == Xyzi)
            {
                int32_t count = 0;
                if (chunk.content < 4 || !in.ReadInt32(count))
                    return fail(formatError);
                if (count <= 0)
                    return fail(u"negative number of voxels！"_s);
                // count is bounded by the chunk's content before reading, so the staged read
                // cannot ask for more than the chunk holds. A later XYZI chunk replaces an earlier
                // one's voxels, because ReadStaged clears them.
                if (count > (chunk.content - 4) / 4 || !in.ReadStaged(size_t(count) * 4, voxels))
                    return fail(formatError);
            }
            else if (chunk.id == Rgba)
            {
                // 255 records are enough. hasPalette makes the file's colours replace the default
                // palette.
                if (chunk.content < PaletteBytes || !in.ReadExact(filePalette, PaletteBytes))
                    return fail(formatError);
                hasPalette = true;
            }
            // Unread content and the chunk's own children are skipped.
            if (!in.Seek(chunk.end))
                return fail(formatError);
        }

        // A file without SIZE has no grid to build.
        if (!hasSize)
            return fail(formatError);
        for (int32_t s : size)
        {
            if (s < 1 || s > MaxSize)
                return fail(formatError);
        }
        const size_t gridBytes = Scenes::Voxel::ComputeSize(size[0], size[1], size[2], Scenes::PixelFormats::RGBA);
        if (gridBytes == 0)
            return fail(formatError);

        Ptr<Scenes::Voxel, 1> grid(new Scenes::Voxel(size[0], size[1], size[2], Scenes::PixelFormats::RGBA));
        // Voxels that no record lists stay transparent black.
        std::memset(grid->GetData(), 0, gridBytes);
        static const Palette defaultPalette = MakeDefaultPalette();
        // Each record is four bytes: x, y, z and the palette index.
        for (size_t i = 0; i + 4 <= voxels.size(); i += 4)
        {
            const uint8_t index = voxels[i + 3];
            // Index 0 is no colour; a file palette starts at index 1.
            static constexpr uint8_t empty[4] = {0, 0, 0, 0};
            // With a file palette, index 5 reads bytes 16 to 19 of filePalette. The default
            // palette is indexed directly.
            const uint8_t* colour = index == 0 ? empty : hasPalette ? filePalette + (index - 1) * 4 : defaultPalette[index].data();
            std::memcpy(grid->GetPointer(voxels[i], voxels[i + 1], voxels[i + 2]), colour, 4);
        }

        // A 32 x 32 x 16 model gets the box from (-16, -16, -8) to (16, 16, 8), one unit per
        // voxel.
        const Math::Vector half(size[0] * 0.5f, size[1] * 0.5f, size[2] * 0.5f);
        Ptr<Scenes::TransformObject, 1> node = MakeVolumeNode(stream, u"VOX"_s, grid, Scenes::BoundingBox(-half, half));
        // An empty node is returned without the completion message.
        if (!node)
            return node;

        Report(MessageLevel::Info, String::Format(u"导入完成：Size=[{0}, {1}, {2}]"_s, size[0], size[1], size[2]));
        return node;
    }
}
