#pragma once

#include <cstdint>

namespace Olvren::Scenes
{
    // Describes the memory of one pixel in two words.
    // flags: bit 0 alpha present, bit 1 channels are 32-bit floats (otherwise unsigned bytes).
    // layout: bits 0-5 bytes per pixel (signed), then two bits each for the channel slot of
    // red (6-7), green (8-9), blue (10-11) and alpha (12-13), counted in channel units.
    struct PixelFormat
    {
        uint32_t flags = 0;
        uint32_t layout = 0;

        constexpr PixelFormat() = default;
        constexpr PixelFormat(uint32_t flags, uint32_t layout) : flags(flags), layout(layout) {}

        constexpr bool HasAlpha() const { return (flags & 1u) != 0; }
        constexpr bool IsFloat() const { return (flags & 2u) != 0; }
        constexpr int32_t BytesPerPixel() const
        {
            int32_t field = static_cast<int32_t>(layout & 0x3Fu);
            return field >= 32 ? field - 64 : field;
        }
        constexpr int32_t RedSlot() const { return static_cast<int32_t>((layout >> 6) & 3u); }
        constexpr int32_t GreenSlot() const { return static_cast<int32_t>((layout >> 8) & 3u); }
        constexpr int32_t BlueSlot() const { return static_cast<int32_t>((layout >> 10) & 3u); }
        constexpr int32_t AlphaSlot() const { return static_cast<int32_t>((layout >> 12) & 3u); }

        constexpr int32_t ChannelSize() const { return IsFloat() ? 4 : 1; }
        constexpr int32_t ChannelCount() const { return BytesPerPixel() > 0 ? BytesPerPixel() / ChannelSize() : 0; }

        // True when pixels of this format can be read and written without leaving the pixel:
        // a positive whole number of channels and every used slot inside them.
        constexpr bool IsValid() const
        {
            int32_t bpp = BytesPerPixel();
            int32_t n = ChannelCount();
            return bpp > 0 && bpp % ChannelSize() == 0 && n <= 4 && RedSlot() < n && GreenSlot() < n &&
                   BlueSlot() < n && (!HasAlpha() || AlphaSlot() < n);
        }

        constexpr bool operator==(const PixelFormat& other) const
        {
            return (flags & 3u) == (other.flags & 3u) && (layout & 0x3FFFu) == (other.layout & 0x3FFFu);
        }
        constexpr bool operator!=(const PixelFormat& other) const { return !(*this == other); }
    };

    static_assert(sizeof(PixelFormat) == 8);

    struct PixelFormats
    {
        static constexpr PixelFormat RGBAF{3, 0x3910};
        static constexpr PixelFormat RGB{0, 0x903};
        static constexpr PixelFormat RGBA{1, 0x3904};
        static constexpr PixelFormat GRAY{0, 0x1};
        static constexpr PixelFormat GRAYF{2, 0x4};
        static constexpr PixelFormat RGBF{2, 0x90C};
    };
}
