/*
 * Turns a byte image into a private block of runnable memory: the bytes are copied into an
 * anonymous read-write mapping, which is then switched to read-execute. The object owns that
 * mapping alone, so it moves but never copies; a move hands over the mapping and the sizes and
 * leaves the source empty. Release unmaps with the rounded length recorded at mapping time.
 * Constants finds the data that follows the code.
 */
#include "Expression/ExecutableCode.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "Core/Error.h"

namespace Olvren
{
    namespace
    {
        constexpr char16_t Signature[] =
            u"__cdecl Olvren::ExecutableCode::ExecutableCode(const unsigned char *,unsigned __int64,unsigned __int64,int,int)";

        [[noreturn]] void RaiseMemoryError(int32_t line, int code)
        {
            throw CreateException(Signature, line, String(u"无法分配可执行内存：") + String(std::strerror(code)));
        }
    }

    ExecutableCode::ExecutableCode(const unsigned char* bytes, size_t size, size_t codeSize, int32_t constantCount, int32_t poolCount)
        : size(size), codeSize(codeSize), constantCount(constantCount), poolCount(poolCount)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // A zero-byte image still maps one page, since mmap refuses a zero length.
        const size_t wanted = size == 0 ? 1 : size;
        // Rounding up adds up to page - 1, so this test keeps wanted + page - 1 from wrapping
        // around.
        if (wanted > SIZE_MAX - page)
            RaiseMemoryError(__LINE__, ENOMEM);
        // Round up to whole pages: with 4096-byte pages, size 5000 maps 8192 bytes.
        mapped = (wanted + page - 1) / page * page;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            RaiseMemoryError(__LINE__, errno);
        if (size > 0)
            std::memcpy(p, bytes, size);
        if (mprotect(p, mapped, PROT_READ | PROT_EXEC) != 0)
        {
            // errno is saved before munmap, which may overwrite it.
            const int code = errno;
            munmap(p, mapped);
            RaiseMemoryError(__LINE__, code);
        }
        // block is set only once the mapping is read-execute, so a throw above leaves nothing to
        // release.
        block = p;
    }

    ExecutableCode::ExecutableCode(ExecutableCode&& other) noexcept
        : block(std::exchange(other.block, nullptr)), mapped(std::exchange(other.mapped, 0)),
          size(std::exchange(other.size, 0)), codeSize(std::exchange(other.codeSize, 0)),
          constantCount(std::exchange(other.constantCount, 0)), poolCount(std::exchange(other.poolCount, 0))
    {
    }

    ExecutableCode& ExecutableCode::operator=(ExecutableCode&& other) noexcept
    {
        // Without this check a self-move would unmap its own block and then take back a null
        // pointer.
        if (this != &other)
        {
            Release();
            block = std::exchange(other.block, nullptr);
            mapped = std::exchange(other.mapped, 0);
            size = std::exchange(other.size, 0);
            codeSize = std::exchange(other.codeSize, 0);
            constantCount = std::exchange(other.constantCount, 0);
            poolCount = std::exchange(other.poolCount, 0);
        }
        return *this;
    }

    ExecutableCode::~ExecutableCode()
    {
        Release();
    }

    const double* ExecutableCode::Constants() const noexcept
    {
        // The code is padded to a multiple of 8, so codeSize 13 puts the first constant at byte
        // 16.
        return reinterpret_cast<const double*>(Bytes() + (codeSize + 7) / 8 * 8);
    }

    void ExecutableCode::Release() noexcept
    {
        // The length passed here is the rounded one handed to mmap, not the image size.
        if (block)
            munmap(block, mapped);
        block = nullptr;
        mapped = 0;
    }
}
