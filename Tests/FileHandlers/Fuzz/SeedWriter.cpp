#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzTarget.h"

// libFuzzer reads its corpus folders after this hook: an empty or missing folder named on the
// command line starts from the target's seeds instead of from nothing.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    namespace fs = std::filesystem;
    for (int i = 1; i < *argc; i++)
    {
        const char* arg = (*argv)[i];
        if (arg[0] == '-')
            continue;
        std::error_code error;
        const fs::path folder(arg);
        if (fs::exists(folder, error) && (!fs::is_directory(folder, error) || !fs::is_empty(folder, error)))
            continue;
        fs::create_directories(folder, error);
        int k = 0;
        for (const Olvren::FuzzTests::Bytes& seed : Olvren::FuzzTests::Seeds())
        {
            std::ofstream out(folder / ("seed-" + std::to_string(k++)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
    }
    return 0;
}
