#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 conversion that never fails: malformed input becomes U+FFFD, one replacement per
// maximal ill-formed subsequence.
namespace Olvren::Unicode
{
    // Number of UTF-16 code units that DecodeUtf8 writes for text.
    size_t Utf16Length(std::string_view text) noexcept;
    // Writes the UTF-16 form of text to target (Utf16Length(text) units, no terminator).
    void DecodeUtf8(std::string_view text, char16_t* target) noexcept;
    // UTF-8 form of text; every unpaired surrogate is written as replacement.
    std::string EncodeUtf8(std::u16string_view text, std::string_view replacement);
}
