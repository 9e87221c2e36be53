/*
 * Replays a target's LLVMFuzzerTestOneInput without libFuzzer. With file arguments, each file is
 * read whole and passed once. Otherwise every prefix of every seed runs first, then `runs` more
 * inputs, each a copy of a random seed edited by Mutator. Mutator's only state is one 64-bit word
 * started from a fixed value, so every run repeats the same inputs in the same order.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzTarget.h"

// Runs a fuzz target without libFuzzer: every seed, every prefix of every seed, then a fixed
// number of inputs that a deterministic mutator makes from the seeds. Files named on the command
// line are replayed instead, e.g. an input that a libFuzzer run reported.
//     FileHandlers_VoxFuzz -runs=200000
//     FileHandlers_VoxFuzz crash-0123abcd
namespace
{
    using Olvren::FuzzTests::Bytes;

    class Mutator
    {
    public:
        explicit Mutator(uint64_t seed) : state(seed) {}

        uint64_t Next()
        {
            // Xorshift steps then a multiply; a zero state would stay zero forever, so the seed
            // must be nonzero.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return state * 0x2545F4914F6CDD1DULL;
        }
        // Returns 0 when n is zero, so callers on empty data get a position instead of a division
        // by zero.
        size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

        // One to four edits of the kinds that break binary readers: flipped bits, sizes and
        // counts replaced by boundary values, cuts, insertions, and pieces of other seeds.
        void Mutate(Bytes& data, const std::vector<Bytes>& seeds)
        {
            static const int64_t boundaries[] = {0, 1, -1, 2, 3, 4, 8, 12, 150, 200, 255, 256, 1020, 1024, 2048, 2049,
                                                 65535, 65536, 65537, 0x7FFF, 0x10000000, INT32_MAX, INT32_MIN, INT32_MAX - 11};
            const int edits = 1 + static_cast<int>(Below(4));
            for (int e = 0; e < edits; e++)
            {
                // Cases 2 and 3 share a body, so a 4-byte overwrite is twice as likely as each
                // other edit, and 7 falls through to the splice.
                switch (Below(8))
                {
                case 0:
                    if (!data.empty())
                        data[Below(data.size())] ^= static_cast<uint8_t>(1u << Below(8));
                    break;
                case 1:
                    if (!data.empty())
                        data[Below(data.size())] = static_cast<uint8_t>(Next());
                    break;
                case 2:
                case 3:
                    if (data.size() >= 4)
                    {
                        // Mostly at 4-byte boundaries, where the fields are.
                        size_t at = Below(data.size() - 3);
                        // Rounding down only lowers at, so the four bytes still fit; with size 10,
                        // an at of 6 becomes 4.
                        if (Below(4) != 0)
                            at &= ~size_t(3);
                        // One time in five the value is the number of bytes left from at, give or
                        // take 4; for example, size 40 and at 8 give 28 to 36.
                        int64_t v = Below(5) == 0 ? static_cast<int64_t>(data.size() - at) + static_cast<int64_t>(Below(9)) - 4
                                                  : boundaries[Below(std::size(boundaries))];
                        // Truncated to 32 bits and written low byte first on any host, so -1
                        // becomes FF FF FF FF.
                        const auto u = static_cast<uint32_t>(v);
                        for (int i = 0; i < 4; i++)
                            data[at + i] = static_cast<uint8_t>(u >> (8 * i));
                    }
                    break;
                case 4:
                    data.resize(Below(data.size() + 1));
                    break;
                case 5:
                {
                    const size_t at = Below(data.size() + 1);
                    const size_t n = 1 + Below(16);
                    Bytes extra(n);
                    for (uint8_t& b : extra)
                        b = static_cast<uint8_t>(Next());
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
                    break;
                }
                case 6:
                    if (!data.empty())
                    {
                        const size_t at = Below(data.size());
                        // n never passes the end: size 10 and at 7 remove 1 to 3 bytes.
                        const size_t n = 1 + Below(std::min<size_t>(data.size() - at, 32));
                        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
                    }
                    break;
                default:
                {
                    // seeds must not be empty, since Below(0) gives 0 and seeds[0] is read.
                    const Bytes& other = seeds[Below(seeds.size())];
                    if (other.empty())
                        break;
                    const size_t from = Below(other.size());
                    const size_t n = 1 + Below(other.size() - from);
                    const size_t at = Below(data.size() + 1);
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                                other.begin() + static_cast<std::ptrdiff_t>(from + n));
                    break;
                }
                }
            }
        }

    private:
        uint64_t state;
    };

    void Run(const Bytes& data)
    {
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
}

int main(int argc, char** argv)
{
    long runs = 20000;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
    {
        // A non-numeric count parses to 0, which leaves only the seeds and their prefixes.
        if (std::strncmp(argv[i], "-runs=", 6) == 0)
            runs = std::strtol(argv[i] + 6, nullptr, 10);
        else
            files.emplace_back(argv[i]);
    }

    if (!files.empty())
    {
        for (const std::string& name : files)
        {
            std::ifstream in(name, std::ios::binary);
            if (!in)
            {
                std::fprintf(stderr, "cannot read %s\n", name.c_str());
                // Exit code 2 tells an unreadable file apart from a crash inside the target.
                return 2;
            }
            Run(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        std::printf("%zu inputs replayed\n", files.size());
        return 0;
    }

    const std::vector<Bytes> seeds = Olvren::FuzzTests::Seeds();
    long count = 0;
    for (const Bytes& seed : seeds)
    {
        // n goes from 0 to the full size, so a 64-byte seed gives 65 inputs, the empty one
        // included.
        for (size_t n = 0; n <= seed.size(); n++, count++)
            Run(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    Mutator mutator(0x9E3779B97F4A7C15ULL);
    for (long i = 0; i < runs; i++, count++)
    {
        Bytes data = seeds[mutator.Below(seeds.size())];
        mutator.Mutate(data, seeds);
        Run(data);
    }
    // Reached only if no input crashed or aborted the process.
    std::printf("%ld inputs, every load kept its contract\n", count);
    return 0;
}
