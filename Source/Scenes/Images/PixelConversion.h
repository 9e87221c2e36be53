/*
 * Converts between raw pixel bytes laid out by a PixelFormat and Pixel values of four floats, and
 * adds two index clamps used in sampling. Byte channels map to [0, 1] by dividing by 255 and
 * return through ToByte; float channels are copied bit for bit.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "Scenes/Images/Pixel.h"
#include "Scenes/Images/PixelFormat.h"

// Raw pixel memory to and from Pixel values, shared by images and voxel grids.
namespace Olvren::Scenes::PixelConversion
{
    inline float LoadFloat(const unsigned char* p, int32_t slot)
    {
        float v;
        // memcpy rather than a float pointer, since pixel bytes need not be float-aligned; slot
        // counts 4-byte channels.
        std::memcpy(&v, p + static_cast<size_t>(slot) * 4, sizeof v);
        return v;
    }

    inline void StoreFloat(unsigned char* p, int32_t slot, float v)
    {
        std::memcpy(p + static_cast<size_t>(slot) * 4, &v, sizeof v);
    }

    // (int)(clamp(c, 0, 1) * 255), with a NaN stored as 0.
    inline unsigned char ToByte(float c)
    {
        // The negated test also catches NaN. Example: 0.5 gives 127.5, truncated to 127.
        if (!(c > 0.0f))
            return 0;
        if (c >= 1.0f)
            return 255;
        return static_cast<unsigned char>(static_cast<int>(c * 255));
    }

    inline Pixel Read(const unsigned char* p, PixelFormat format)
    {
        if (format.IsFloat())
            return Pixel(LoadFloat(p, format.RedSlot()), LoadFloat(p, format.GreenSlot()), LoadFloat(p, format.BlueSlot()),
                         format.HasAlpha() ? LoadFloat(p, format.AlphaSlot()) : 1.0f);
        // 0.003921569 is 1/255; a format without alpha reads as an opaque 1.
        return Pixel(p[format.RedSlot()] * 0.003921569f, p[format.GreenSlot()] * 0.003921569f,
                     p[format.BlueSlot()] * 0.003921569f, format.HasAlpha() ? p[format.AlphaSlot()] * 0.003921569f : 1.0f);
    }

    inline void Write(unsigned char* p, PixelFormat format, const Pixel& pixel)
    {
        if (format.IsFloat())
        {
            StoreFloat(p, format.RedSlot(), pixel.r);
            StoreFloat(p, format.GreenSlot(), pixel.g);
            StoreFloat(p, format.BlueSlot(), pixel.b);
            // Alpha is dropped when the format has no slot for it.
            if (format.HasAlpha())
                StoreFloat(p, format.AlphaSlot(), pixel.a);
        }
        else
        {
            p[format.RedSlot()] = ToByte(pixel.r);
            p[format.GreenSlot()] = ToByte(pixel.g);
            p[format.BlueSlot()] = ToByte(pixel.b);
            if (format.HasAlpha())
                p[format.AlphaSlot()] = ToByte(pixel.a);
        }
    }

    // Index of a continuous position: (int)x clamped to [0, last], safe for any float.
    inline int32_t ClampIndex(float x, int32_t last)
    {
        // Also catches NaN. Testing against last before the cast keeps huge values such as 1e30
        // out of a float-to-int conversion. Example: 3.7 with last 5 gives 3.
        if (!(x > 0.0f))
            return 0;
        if (x >= static_cast<float>(last))
            return last;
        return static_cast<int32_t>(x);
    }

    inline int32_t Clamp(int32_t i, int32_t last)
    {
        return i < 0 ? 0 : (i > last ? last : i);
    }
}
