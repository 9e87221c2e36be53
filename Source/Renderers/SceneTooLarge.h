#pragma once

#include <cstdint>

#include "Core/Error.h"
#include "Core/String.h"

namespace Olvren::Renderers
{
    // A render refused before its snapshot was built: the scene's world geometry and kd-tree would need more
    // memory than the render may take. what() is the text shown to the user.
    class SceneTooLarge : public Exception
    {
    public:
        SceneTooLarge(uint64_t needed, uint64_t limit);

        uint64_t Needed() const noexcept { return needed; }
        uint64_t Limit() const noexcept { return limit; }

    private:
        uint64_t needed;
        uint64_t limit;
    };

    // A memory size as people read it: "3.8 GB", "420 MB".
    String MemorySizeText(uint64_t bytes);
}
