/*
 * Holds a volume grid of pixels in one owned allocation and reads it back through PixelConversion.
 * ComputeSize checks the dimensions and byte count before the constructor allocates. GetPointer
 * clamps every coordinate into the grid, so GetPixel and Sample never read outside it. Sample maps
 * a normalised 3D position through the address mode, then takes the nearest voxel or blends eight.
 */
#include "Scenes/Images/Voxel.h"

#include <cmath>

#include "Core/Error.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/PixelConversion.h"

namespace Olvren::Scenes
{
    using namespace PixelConversion;

    size_t Voxel::ComputeSize(int64_t sizeX, int64_t sizeY, int64_t sizeZ, PixelFormat format)
    {
        constexpr int64_t limit = Image::MaxDimension;
        // Zero for an invalid format or for any side outside 1..MaxDimension; the constructor
        // turns that zero into an exception.
        if (!format.IsValid() || sizeX < 1 || sizeY < 1 || sizeZ < 1 || sizeX > limit || sizeY > limit || sizeZ > limit)
            return 0;
        size_t bpp = static_cast<size_t>(format.BytesPerPixel());
        size_t xy = static_cast<size_t>(sizeX) * static_cast<size_t>(sizeY);
        // x * y stays below 2^32; dividing first keeps the last product from wrapping.
        if (static_cast<size_t>(sizeZ) > Image::MaxBytes / bpp / xy)
            return 0;
        return xy * static_cast<size_t>(sizeZ) * bpp;
    }

    Voxel::Voxel(int32_t sizeX, int32_t sizeY, int32_t sizeZ, PixelFormat format)
        : data(nullptr), format(format), sizeX(sizeX), sizeY(sizeY), sizeZ(sizeZ)
    {
        size_t size = ComputeSize(sizeX, sizeY, sizeZ, format);
        if (size == 0)
            throw CreateException(u"__thiscall Olvren::Scenes::Voxel::Voxel(int,int,int,struct Olvren::Scenes::PixelFormat)",
                                  __LINE__, u"参数无效"_s);
        data = new unsigned char[size];
    }

    Voxel::~Voxel()
    {
        delete[] data;
    }

    unsigned char* Voxel::GetPointer(int32_t x, int32_t y, int32_t z) const
    {
        x = Clamp(x, sizeX - 1);
        y = Clamp(y, sizeY - 1);
        z = Clamp(z, sizeZ - 1);
        // Slices of sizeY rows of sizeX voxels each, computed in size_t so a large grid's index
        // does not overflow int.
        size_t index = (static_cast<size_t>(sizeY) * static_cast<size_t>(z) + static_cast<size_t>(y)) * static_cast<size_t>(sizeX) +
                       static_cast<size_t>(x);
        return data + index * static_cast<size_t>(format.BytesPerPixel());
    }

    Pixel Voxel::GetPixel(int32_t x, int32_t y, int32_t z) const
    {
        return Read(GetPointer(x, y, z), format);
    }

    void Voxel::Sample(Pixel& out, const float p[3], int mode, bool filter) const
    {
        float u = AdjustCoordinate(p[0], mode);
        float v = AdjustCoordinate(p[1], mode);
        float w = AdjustCoordinate(p[2], mode);
        if (!filter)
        {
            // Nearest: positions in [0, 1] scale to [0, size - 1] and truncate. With sizeX 5, u
            // 0.5 gives index 2.
            out = GetPixel(ClampIndex(static_cast<float>(sizeX - 1) * u, sizeX - 1), ClampIndex(static_cast<float>(sizeY - 1) * v, sizeY - 1),
                           ClampIndex(static_cast<float>(sizeZ - 1) * w, sizeZ - 1));
            return;
        }
        // Voxel centres lie at i + 0.5 in size units, so subtracting 0.5 puts each centre on a
        // whole number. Example: sizeX 4 and u 0.5 give 1.5, blending voxels 1 and 2 by half each.
        // u 0 gives -0.5, whose two neighbours both clamp to 0.
        float x = static_cast<float>(sizeX) * u - 0.5f;
        float y = static_cast<float>(sizeY) * v - 0.5f;
        float z = static_cast<float>(sizeZ) * w - 0.5f;
        float xf = std::floor(x), yf = std::floor(y), zf = std::floor(z);
        float fx = x - xf, fy = y - yf, fz = z - zf;
        // Neighbour indices are clamped here (as GetPointer would) without converting huge floats.
        int32_t xs[2] = {ClampIndex(xf, sizeX - 1), ClampIndex(xf + 1.0f, sizeX - 1)};
        int32_t ys[2] = {ClampIndex(yf, sizeY - 1), ClampIndex(yf + 1.0f, sizeY - 1)};
        int32_t zs[2] = {ClampIndex(zf, sizeZ - 1), ClampIndex(zf + 1.0f, sizeZ - 1)};
        float wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy}, wz[2] = {1 - fz, fz};
        int32_t channels = format.ChannelCount();
        float value[4] = {0, 0, 0, 0};
        // The eight corner weights sum to 1. Channels are accumulated in storage order and mapped
        // to red, green, blue and alpha by slot only at the end.
        for (int32_t k = 0; k < 2; k++)
            for (int32_t j = 0; j < 2; j++)
                for (int32_t i = 0; i < 2; i++)
                {
                    const unsigned char* q = GetPointer(xs[i], ys[j], zs[k]);
                    float weight = wx[i] * wy[j] * wz[k];
                    for (int32_t c = 0; c < channels; c++)
                        value[c] += weight * (format.IsFloat() ? LoadFloat(q, c) : q[c] / 255.0f);
                }
        // Without alpha the sample is opaque, matching GetPixel.
        out = Pixel(value[format.RedSlot()], value[format.GreenSlot()], value[format.BlueSlot()],
                    format.HasAlpha() ? value[format.AlphaSlot()] : 1.0f);
    }
}
