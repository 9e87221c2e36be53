#pragma once

#include <cstddef>
#include <cstdint>

#include "Scenes/Images/Pixel.h"
#include "Scenes/Images/PixelFormat.h"

namespace Olvren::Scenes
{
    // Three-dimensional grid of voxels for volume textures. Voxel (x, y, z) lies at
    // data + ((size y * z + y) * size x + x) * bytes per pixel. Reads are safe from any thread.
    class Voxel
    {
    public:
        // Allocates and owns the grid, not cleared. Raises on a size or format that cannot be
        // held (see Image::MaxDimension and Image::MaxBytes).
        Voxel(int32_t sizeX, int32_t sizeY, int32_t sizeZ, PixelFormat format);
        virtual ~Voxel();

        Voxel(const Voxel&) = delete;
        Voxel& operator=(const Voxel&) = delete;

        // Address of the voxel with each coordinate clamped into the grid.
        unsigned char* GetPointer(int32_t x, int32_t y, int32_t z) const;
        // The voxel at clamped coordinates as a Pixel, converted like Image::GetPixel.
        Pixel GetPixel(int32_t x, int32_t y, int32_t z) const;
        // mode: 0 wrap, 1 mirror, 2 clamp (AddressMode); filter: trilinear instead of nearest.
        void Sample(Pixel& out, const float p[3], int mode, bool filter) const;

        int32_t GetSizeX() const { return sizeX; }
        int32_t GetSizeY() const { return sizeY; }
        int32_t GetSizeZ() const { return sizeZ; }
        PixelFormat GetFormat() const { return format; }
        unsigned char* GetData() { return data; }
        const unsigned char* GetData() const { return data; }

        // Bytes that a grid of this size and format needs, or 0 when it cannot be held.
        static size_t ComputeSize(int64_t sizeX, int64_t sizeY, int64_t sizeZ, PixelFormat format);

    private:
        unsigned char* data;
        PixelFormat format;
        int32_t sizeX;
        int32_t sizeY;
        int32_t sizeZ;
    };
}
