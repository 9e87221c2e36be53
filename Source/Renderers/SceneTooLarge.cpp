/*
 * Builds the user-facing refusal text: the constructor formats both sizes through MemorySizeText
 * into one sentence, hands its UTF-8 form to Exception, and keeps the two numbers for callers.
 */
#include "Renderers/SceneTooLarge.h"

#include <cstdio>

namespace Olvren::Renderers
{
    namespace
    {
        std::string Text(uint64_t needed, uint64_t limit)
        {
            const String text = String::Format(u"场景太大，渲染需要约 {0} 内存，超过了上限 {1}"_s, MemorySizeText(needed),
                                               MemorySizeText(limit));
            return text.ToUtf8();
        }
    }

    SceneTooLarge::SceneTooLarge(uint64_t needed, uint64_t limit)
        : Exception(Text(needed, limit)), needed(needed), limit(limit)
    {
    }

    String MemorySizeText(uint64_t bytes)
    {
        char text[32];
        const double megabytes = double(bytes) / double(1 << 20);
        // From 1024 MB up, sizes print in GB with one decimal, so 4294967296 bytes prints "4.0
        // GB"; smaller sizes print as whole MB, and anything under 1 MB, such as 524288 bytes,
        // prints "1 MB".
        if (megabytes >= 1024)
            std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1024);
        else
            std::snprintf(text, sizeof text, "%.0f MB", megabytes < 1 ? 1.0 : megabytes);
        return String::FromUtf8(text);
    }
}
