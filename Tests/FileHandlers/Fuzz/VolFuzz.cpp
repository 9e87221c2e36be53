/*
 * Fuzzes VolHandler through LoadBothWays, seeded with six small valid files. Each seed is the
 * header 'V','O','L',3, then five int32 values, six floats, and x*y*z*channels*sampleBytes sample
 * bytes. Sample widths of 4, 2 and 1 bytes are paired with types 1, 2 and 3.
 */
#include <cstring>

#include "FileHandlers/Volumes/VolHandler.h"
#include "FuzzTarget.h"
#include "LoadBothWays.h"

namespace Olvren::FuzzTests
{
    namespace
    {
        template <class T>
        void Put(Bytes& out, T v)
        {
            uint8_t bytes[sizeof(T)];
            // Copied in host byte order.
            std::memcpy(bytes, &v, sizeof(T));
            out.insert(out.end(), bytes, bytes + sizeof(T));
        }

        Bytes File(int32_t type, int32_t x, int32_t y, int32_t z, int32_t channels, size_t sampleBytes)
        {
            Bytes out = {'V', 'O', 'L', 3};
            for (int32_t v : {type, x, y, z, channels})
                Put(out, v);
            for (float f : {-1.0f, -0.5f, 0.0f, 1.0f, 0.5f, 2.0f})
                Put(out, f);
            // For example, File(1, 2, 2, 1, 1, 4) has 16 sample bytes and 64 bytes in all.
            const size_t count = static_cast<size_t>(x) * y * z * channels * sampleBytes;
            for (size_t i = 0; i < count; i++)
                out.push_back(static_cast<uint8_t>(i * 37 + 60));
            return out;
        }
    }

    std::vector<Bytes> Seeds()
    {
        return {
            File(1, 2, 2, 1, 1, 4), File(1, 1, 2, 1, 3, 4), File(2, 3, 1, 2, 1, 2),
            File(2, 2, 1, 1, 3, 2), File(3, 2, 2, 2, 1, 1), File(3, 1, 1, 3, 3, 1),
        };
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Olvren::FuzzTests::LoadBothWays<Olvren::FileHandlers::VolHandler>(data, size);
    return 0;
}
