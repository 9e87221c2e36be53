#include "RayFile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "Arguments.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    namespace
    {
        constexpr size_t RecordBytes = 24;

        float LittleEndianFloat(const unsigned char* p)
        {
            const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            return std::bit_cast<float>(bits);
        }

        std::vector<unsigned char> ReadAll(const std::string& path)
        {
            const String file = String::FromUtf8(path);
            if (!IO::File::Exists(file))
                throw Failure(String::Format(u"文件不存在！\r\n{0}"_s, file));
            Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(file, IO::FileAccess::Read);
            std::vector<unsigned char> bytes;
            constexpr int32_t chunk = 1 << 20;
            for (;;)
            {
                const size_t have = bytes.size();
                bytes.resize(have + chunk);
                const int32_t got = stream->Read(bytes.data() + have, chunk);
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
            const uint32_t bits = std::bit_cast<uint32_t>(distances[i]);
            for (int k = 0; k < 4; k++)
                bytes[4 * i + k] = static_cast<unsigned char>(bits >> (8 * k));
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
            throw Failure("the distances could not be written to " + path);
    }
}
