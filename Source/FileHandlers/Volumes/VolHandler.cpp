/*
 * Turns a version-3 ".vol" file into a volume node. Load checks the magic and version, then reads
 * the header's encoding, resolution, channel count and six box corners. It makes sure the stream
 * can back every sample before the grid is allocated. Samples go into the grid as floats, with
 * halves widened, or as bytes. Float samples are cleaned of non-finite values, with warnings, and
 * MakeVolumeNode wraps the grid over the box.
 */
#include "FileHandlers/Volumes/VolHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <Imath/half.h>

#include "FileHandlers/Volumes/BinaryInput.h"
#include "FileHandlers/Volumes/VolumeNode.h"
#include "Scenes/Images/Voxel.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // Each sample is two little-endian bytes, copied out with memcpy because the bytes need
        // not be aligned for uint16_t.
        void HalvesToFloats(const uint8_t* bytes, float* target, size_t count)
        {
            for (size_t i = 0; i < count; i++)
            {
                uint16_t bits;
                std::memcpy(&bits, bytes + 2 * i, sizeof bits);
                Imath::half h;
                h.setBits(bits);
                target[i] = static_cast<float>(h);
            }
        }

        // Density samples that are not a number or infinite become 0, as a formula's do; negative ones are
        // kept (the volume counts them as 0) and only counted, for the warning.
        void ClearNonFinite(float* samples, size_t count, size_t* nonFinite, size_t* negative)
        {
            for (size_t i = 0; i < count; i++)
            {
                if (!std::isfinite(samples[i]))
                {
                    samples[i] = 0;
                    ++*nonFinite;
                }
                else if (samples[i] < 0)
                    ++*negative;
            }
        }

        // Converts count half floats from the stream into floats, in blocks.
        bool ReadHalves(BinaryInput& in, float* target, size_t count)
        {
            constexpr size_t block = 8192;
            // Halves are read 8192 at a time through a 16 KiB stack buffer, so no second copy of
            // the file's samples is held.
            uint8_t bytes[block * 2];
            for (size_t done = 0; done < count;)
            {
                const size_t n = std::min(block, count - done);
                if (!in.ReadExact(bytes, n * 2))
                    return false;
                HalvesToFloats(bytes, target + done, n);
                done += n;
            }
            return true;
        }
    }

    VolHandler::~VolHandler() = default;

    const Collections::Array<FileFormat>& VolHandler::Formats()
    {
        static const Collections::Array<FileFormat> rows = MakeFormats<VolHandler>({u".vol"});
        return rows;
    }

    Ptr<Scenes::TransformObject, 1> VolHandler::Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener&)
    {
        const String formatError = u"文件格式不正确"_s;
        auto fail = [this](const String& text) {
            Report(MessageLevel::Error, text);
            return Ptr<Scenes::TransformObject, 1>();
        };
        if (!stream)
            return fail(formatError);
        BinaryInput in(*stream);

        char magic[3] = {};
        if (!in.ReadExact(magic, sizeof magic) || std::memcmp(magic, "VOL", 3) != 0)
            return fail(formatError);
        uint8_t version = 0;
        // A missing version byte stays 0 and so fails the check below.
        in.ReadExact(&version, 1);
        if (version != 3)
            return fail(u"文件版本不正确"_s);

        int32_t type = 0, xres = 0, yres = 0, zres = 0, channels = 0;
        // These reads are not checked one by one. A cut-short value keeps zeros, and once the
        // stream has ended the corner reads below fail.
        in.ReadInt32(type);
        in.ReadInt32(xres);
        in.ReadInt32(yres);
        in.ReadInt32(zres);
        in.ReadInt32(channels);
        if (channels != 1 && channels != 3)
            return fail(String::Format(u"不支持的通道数量：{0}，仅支持 1 或 3 通道的数据)"_s, channels));

        float corners[6] = {};
        for (float& c : corners)
        {
            // A box that is not finite would make every march along it endless or undefined.
            if (!in.ReadFloat(c) || !std::isfinite(c))
                return fail(formatError);
        }

        Scenes::PixelFormat format;
        size_t sampleBytes = 0;
        switch (type)
        {
        // Types 1 and 2 both fill a float grid and differ only in bytes per sample in the file, 4
        // or 2. Type 3 keeps the file's bytes as they are.
        case 1:
            format = channels == 1 ? Scenes::PixelFormats::GRAYF : Scenes::PixelFormats::RGBF;
            sampleBytes = 4;
            break;
        case 2:
            format = channels == 1 ? Scenes::PixelFormats::GRAYF : Scenes::PixelFormats::RGBF;
            sampleBytes = 2;
            break;
        case 3:
            format = channels == 1 ? Scenes::PixelFormats::GRAY : Scenes::PixelFormats::RGB;
            sampleBytes = 1;
            break;
        default:
            return fail(String::Format(u"未知的体数据格式 (type={0}, channels={1})!"_s, type, channels));
        }

        // The header alone fixes the grid, and bytes after its samples are ignored. The samples
        // must all be in the stream before the grid is made: counted when the stream knows its
        // length, read ahead when it does not.
        const size_t gridBytes = Scenes::Voxel::ComputeSize(xres, yres, zres, format);
        // A size of 0 ends the load before anything is allocated.
        if (gridBytes == 0)
            return fail(formatError);
        // samples counts channel values, not voxels: the grid's bytes divided by the size of one
        // channel value.
        const size_t samples = gridBytes / static_cast<size_t>(format.ChannelSize());
        const int64_t remaining = in.Remaining();
        std::vector<uint8_t> staged;
        // With a known length, the check divides instead of multiplying, so a huge count cannot
        // overflow. For example, 3000 half-float values need at least 6000 bytes left. Without a
        // length, everything is read into staged first, and memory grows only as bytes arrive.
        if (remaining >= 0 ? samples > static_cast<uint64_t>(remaining) / sampleBytes : !in.ReadStaged(samples * sampleBytes, staged))
            return fail(formatError);

        Ptr<Scenes::Voxel, 1> grid(new Scenes::Voxel(xres, yres, zres, format));
        // This pointer is only used for types 1 and 2, whose grid formats hold floats.
        auto* floats = reinterpret_cast<float*>(grid->GetData());
        // Staged bytes already hold every sample, so the grid is filled without further reads.
        // Otherwise the samples come straight from the stream, and a short stream still fails.
        if (remaining < 0)
        {
            if (type == 2)
                HalvesToFloats(staged.data(), floats, samples);
            else
                std::memcpy(grid->GetData(), staged.data(), gridBytes);
        }
        else if (!(type == 2 ? ReadHalves(in, floats, samples) : in.ReadExact(grid->GetData(), gridBytes)))
            return fail(formatError);

        // Byte samples cannot be non-finite or negative.
        if (type != 3)
        {
            size_t nonFinite = 0, negative = 0;
            ClearNonFinite(floats, samples, &nonFinite, &negative);
            if (nonFinite > 0)
                Report(MessageLevel::Warning,
                       String::Format(u"警告：体数据中有 {0} 个采样不是有限数，已按密度 0 处理！"_s, int64_t(nonFinite)));
            if (negative > 0)
                Report(MessageLevel::Warning, String::Format(u"警告：体数据中有 {0} 个采样是负数，已按密度 0 处理！"_s, int64_t(negative)));
        }

        // The first three floats make one corner of the box and the last three the other.
        const Scenes::BoundingBox box(Math::Vector(corners[0], corners[1], corners[2]), Math::Vector(corners[3], corners[4], corners[5]));
        Ptr<Scenes::TransformObject, 1> node = MakeVolumeNode(stream, u"VOL"_s, grid, box);
        // An empty node is returned as it is, without the completion message.
        if (!node)
            return node;

        Report(MessageLevel::Info, String::Format(u"导入完成：Size=[{0}, {1}, {2}]"_s, xres, yres, zres));
        return node;
    }
}
