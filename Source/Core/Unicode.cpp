/*
 * Converts between UTF-8 and UTF-16 without ever failing. Next decodes one code point with the
 * standard byte-range checks and reports ill-formed input as U+FFFD. Utf16Length and DecodeUtf8
 * both walk the text with Next, so the count from the first is exactly the number of units the
 * second writes, and a caller can size the target before decoding. EncodeUtf8 goes the other way,
 * joining surrogate pairs and writing the caller's replacement for each lone surrogate.
 */
#include "Core/Unicode.h"

#include <cstdint>

namespace Olvren::Unicode
{
    namespace
    {
        constexpr char32_t Replacement = 0xFFFD;

        bool InRange(unsigned char c, unsigned char low, unsigned char high) noexcept
        {
            return c >= low && c <= high;
        }

        // Reads one code point at text[i] and advances i past it; an ill-formed sequence yields
        // U+FFFD and advances past its longest valid prefix (at least one byte).
        char32_t Next(std::string_view text, size_t& i) noexcept
        {
            const auto lead = static_cast<unsigned char>(text[i++]);
            if (lead < 0x80)
                return lead;
            int more;
            char32_t value;
            // These bounds apply to the first continuation byte only; the loop resets them to
            // 80..BF for the rest.
            unsigned char low = 0x80, high = 0xBF;
            // C0 and C1 are excluded because they could only start overlong two-byte forms. Any
            // lead outside the three ranges, such as a stray continuation byte or F5..FF, falls to
            // the single replacement below after consuming one byte.
            if (InRange(lead, 0xC2, 0xDF))
            {
                more = 1;
                value = lead & 0x1F;
            }
            else if (InRange(lead, 0xE0, 0xEF))
            {
                more = 2;
                value = lead & 0x0F;
                // E0 needs a second byte of at least A0 to exclude overlong forms, and ED allows
                // at most 9F so that surrogates D800..DFFF are never decoded.
                if (lead == 0xE0)
                    low = 0xA0;
                else if (lead == 0xED)
                    high = 0x9F;
            }
            else if (InRange(lead, 0xF0, 0xF4))
            {
                more = 3;
                value = lead & 0x07;
                // F0 needs at least 90 to exclude overlong forms, and F4 allows at most 8F to keep
                // the result at or below 10FFFF.
                if (lead == 0xF0)
                    low = 0x90;
                else if (lead == 0xF4)
                    high = 0x8F;
            }
            else
            {
                return Replacement;
            }
            for (int k = 0; k < more; k++)
            {
                // On truncated input, i stays past the bytes already accepted, so the whole
                // truncated prefix becomes one replacement.
                if (i >= text.size())
                    return Replacement;
                const auto c = static_cast<unsigned char>(text[i]);
                // The offending byte is not consumed, so the next call reads it as a new lead
                // byte.
                if (!InRange(c, low, high))
                    return Replacement;
                low = 0x80;
                high = 0xBF;
                // Example: E2 82 AC gives value 2, then 0x82, then 0x20AC.
                value = (value << 6) | (c & 0x3F);
                i++;
            }
            return value;
        }
    }

    size_t Utf16Length(std::string_view text) noexcept
    {
        size_t n = 0;
        for (size_t i = 0; i < text.size();)
            n += Next(text, i) > 0xFFFF ? 2 : 1;
        return n;
    }

    void DecodeUtf8(std::string_view text, char16_t* target) noexcept
    {
        for (size_t i = 0; i < text.size();)
        {
            const char32_t c = Next(text, i);
            // Example: U+1F600 gives 0xF600 after the subtraction, which is written as D83D then
            // DE00.
            if (c > 0xFFFF)
            {
                *target++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                *target++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            else
            {
                *target++ = static_cast<char16_t>(c);
            }
        }
    }

    std::string EncodeUtf8(std::u16string_view text, std::string_view replacement)
    {
        std::string out;
        // Each unit yields at least one byte, so the text length is a lower bound for the output
        // size.
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++)
        {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDFFF)
            {
                // Only a high surrogate directly followed by a low one forms a pair. A low
                // surrogate alone, or a high surrogate at the end or before anything else, gets
                // the replacement.
                if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                {
                    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i++
                    // skips the low half.
                    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                    i++;
                }
                else
                {
                    out.append(replacement);
                    continue;
                }
            }
            // Surrogates never reach this point, so the value picks its UTF-8 length from its
            // range alone: 1, 2, 3 or 4 bytes.
            if (c < 0x80)
            {
                out.push_back(static_cast<char>(c));
            }
            else if (c < 0x800)
            {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            else if (c < 0x10000)
            {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            else
            {
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
}
