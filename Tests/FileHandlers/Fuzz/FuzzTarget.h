#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Each fuzz target defines the libFuzzer entry point and a few small valid files to start from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace Olvren::FuzzTests
{
    using Bytes = std::vector<uint8_t>;

    std::vector<Bytes> Seeds();
}
