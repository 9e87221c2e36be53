#pragma once

#include <cstddef>
#include <cstdint>

namespace Olvren
{
    // A private block of machine code with its data behind it. The block is written while mapped
    // read-write and then turned read-execute; it is never writable and executable at once.
    // Layout: code, padded to 8 bytes; constants (8 bytes each); the address pool (8 bytes each).
    class ExecutableCode
    {
    public:
        ExecutableCode() noexcept = default;

        // Maps a block for bytes[0, size), copies them and makes the block read-execute. Raises
        // through the error helper when the system refuses the memory.
        ExecutableCode(const unsigned char* bytes, size_t size, size_t codeSize, int32_t constantCount, int32_t poolCount);

        ExecutableCode(const ExecutableCode&) = delete;
        ExecutableCode& operator=(const ExecutableCode&) = delete;
        ExecutableCode(ExecutableCode&& other) noexcept;
        ExecutableCode& operator=(ExecutableCode&& other) noexcept;
        ~ExecutableCode();

        const void* Entry() const noexcept { return block; }
        const unsigned char* Bytes() const noexcept { return static_cast<const unsigned char*>(block); }
        size_t Size() const noexcept { return size; }
        size_t CodeSize() const noexcept { return codeSize; }
        int32_t ConstantCount() const noexcept { return constantCount; }
        int32_t PoolCount() const noexcept { return poolCount; }
        const double* Constants() const noexcept;

    private:
        void Release() noexcept;

        void* block = nullptr;
        size_t mapped = 0;
        size_t size = 0;
        size_t codeSize = 0;
        int32_t constantCount = 0;
        int32_t poolCount = 0;
    };
}
