/*
 * Reads ray files into Ray values, writes hit distances back in the same little-endian float
 * layout, parses the options shared by the ray-query commands and prints their common result line.
 * A command first calls ReadRayOptions, then ReadRays, which loads the whole file through ReadAll
 * and decodes it record by record, runs its queries, and ends with ReportRays, which writes the
 * distances through WriteDistances when a path was given and counts hits with Tally. Bytes are
 * assembled and split by shifts, so the file layout is the same whatever the host's byte order.
 */
#include "RayFile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "Arguments.h"
#include "Commands.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    namespace
    {
        // Six floats of four bytes each: origin x, y, z, then direction x, y, z.
        constexpr size_t RecordBytes = 24;

        float LittleEndianFloat(const unsigned char* p)
        {
            // The lowest byte comes first whatever the host order; for example, bytes 00 00 80 3F
            // give the bits 0x3F800000, which is 1.0f.
            const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            return std::bit_cast<float>(bits);
        }

        std::vector<unsigned char> ReadAll(const std::string& path)
        {
            const String file = String::FromUtf8(path);
            // Checked before opening so a missing path gives this message rather than whatever
            // Open does.
            if (!IO::File::Exists(file))
                throw Failure(String::Format(u"文件不存在！\r\n{0}"_s, file));
            Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(file, IO::FileAccess::Read);
            std::vector<unsigned char> bytes;
            constexpr int32_t chunk = 1 << 20;
            for (;;)
            {
                const size_t have = bytes.size();
                // The buffer grows by a whole chunk before each read and is trimmed back to what
                // was actually read.
                bytes.resize(have + chunk);
                const int32_t got = stream->Read(bytes.data() + have, chunk);
                // A negative count is taken as zero, so a read error leaves the bytes already read
                // and ends the loop like end of file.
                bytes.resize(have + size_t(got > 0 ? got : 0));
                if (got <= 0)
                    break;
            }
            return bytes;
        }
    }

    // Records that are not finite numbers are refused: such a query has no meaning.
    std::vector<Ray> ReadRays(const std::string& path)
    {
        const std::vector<unsigned char> bytes = ReadAll(path);
        // A torn tail is refused, not dropped: 50 bytes are two records plus 2 stray bytes. An
        // empty file passes and gives no rays.
        if (bytes.size() % RecordBytes != 0)
            throw Failure("the ray file " + path + " holds " + std::to_string(bytes.size()) +
                          " bytes, not a whole number of 24-byte records");
        std::vector<Ray> rays(bytes.size() / RecordBytes);
        for (size_t i = 0; i < rays.size(); i++)
        {
            const unsigned char* p = bytes.data() + i * RecordBytes;
            float v[6];
            for (int k = 0; k < 6; k++)
            {
                v[k] = LittleEndianFloat(p + 4 * k);
                // Each of the six values is checked, and the message names the record's index so
                // the bad query can be found.
                if (!std::isfinite(v[k]))
                    throw Failure("ray " + std::to_string(i) + " of " + path + " holds a value that is not a finite number");
            }
            rays[i].origin = Vector(v[0], v[1], v[2]);
            rays[i].direction = Vector(v[3], v[4], v[5]);
        }
        return rays;
    }

    void WriteDistances(const std::string& path, const std::vector<float>& distances)
    {
        std::vector<unsigned char> bytes(distances.size() * 4);
        for (size_t i = 0; i < distances.size(); i++)
        {
            // The bit pattern is copied unchanged, so a NaN miss is written as a NaN and read back
            // as one.
            const uint32_t bits = std::bit_cast<uint32_t>(distances[i]);
            for (int k = 0; k < 4; k++)
                bytes[4 * i + k] = static_cast<unsigned char>(bits >> (8 * k));
        }
        // fclose runs when the pointer goes out of scope, including when the Failure below is
        // thrown; a failed fopen leaves it null.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
        // The flush makes write errors still held in the buffer show up here rather than at the
        // close.
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
            throw Failure("the distances could not be written to " + path);
    }

    RayOptions ReadRayOptions(Arguments& args, const std::string& command)
    {
        RayOptions o;
        while (!args.AtEnd())
        {
            const std::string word = args.Take();
            // Zero is accepted; the rays command takes it as the automatic thread count.
            if (word == "--threads")
                o.threads = int32_t(args.Integer(word, 0, 4096));
            else if (word == "--distances")
                o.distancesPath = args.Value(word);
            else if (word == "--repeat")
                o.repeat = int32_t(args.Integer(word, 1, 1000000));
            else if (word.rfind("--", 0) == 0)
                throw BadOption("unknown option " + word);
            else if (o.scenePath.empty())
                o.scenePath = word;
            else if (o.raysPath.empty())
                o.raysPath = word;
            else
                throw BadOption("unexpected word \"" + word + "\"");
        }
        // Testing only the rays path is enough, because it is filled only after the scene path.
        if (o.raysPath.empty())
            throw BadOption(command + " needs a scene file and a ray file");
        return o;
    }

    RayTally Tally(const std::vector<float>& distances)
    {
        RayTally tally;
        // Only NaN counts as a miss, so any other value, infinity included, adds to hits and the
        // sum; the sum is kept in double.
        for (float t : distances)
        {
            if (!std::isnan(t))
            {
                tally.hits++;
                tally.sum += t;
            }
        }
        return tally;
    }

    void ReportRays(const RayOptions& options, const std::vector<float>& distances, double seconds)
    {
        if (!options.distancesPath.empty())
            WriteDistances(options.distancesPath, distances);
        const RayTally tally = Tally(distances);
        // The rate counts every repeat because the time covers all passes; 1,000,000 rays with
        // --repeat 4 in 2 s give 2 Mrays/s. A zero time is replaced by 1e-9 s to avoid dividing by
        // zero.
        std::printf("rays: %zu, hits: %zu, tsum: %.6g, %.3f s, %.3f Mrays/s, peak %ld MB\n", distances.size(),
                    tally.hits, tally.sum, seconds, double(distances.size()) * options.repeat / (seconds > 0 ? seconds : 1e-9) / 1e6,
                    PeakMegabytes());
    }
}
