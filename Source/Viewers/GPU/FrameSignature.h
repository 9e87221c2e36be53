#pragma once

#include <cstddef>
#include <cstdint>

#include "Viewers/GPU/Types.h"

namespace Olvren::Viewers::GPU
{
class Object;
class Resource;

// The 64-bit fold of a signed run of work (see DeviceContext::BeginSignature): each piece of work adds
// its tag and then every value it depends on, objects by serial and data by content.
class FrameSignature
{
public:
    // What each piece of work begins with, so that two kinds of work over the same values never sign alike.
    enum class Tag : uint64_t
    {
        ClearTarget = 1,
        ClearDepth,
        Draw,
        DrawIndexed,
        BufferWrite,
        Upload,
        GenerateMips,
        CopyResource,
        CopyRegion,
    };

    static constexpr uint64_t Start = 0xCBF29CE484222325ull;
    // Odd and with its bits spread (2^64 divided by the golden ratio): each value stirs every bit.
    static constexpr uint64_t Multiplier = 0x9E3779B97F4A7C15ull;

    // Folds one value into a signature; also for values that come from outside a signed run.
    static uint64_t Mix(uint64_t signature, uint64_t value)
    {
        signature = (signature ^ value) * Multiplier;
        return signature ^ (signature >> 31);
    }

    void Reset() { value = Start; }
    uint64_t Value() const { return value; }

    void Add(uint64_t v) { value = Mix(value, v); }
    void Add(Tag tag) { Add(uint64_t(tag)); }
    void Add(const Object* object);
    void AddBytes(const void* data, size_t size);
    // An upload: the rows of the box (the whole subresource without one) that the upload would read.
    void AddUpload(const Resource* resource, uint32_t subresource, const Box* box, const void* data, uint32_t rowPitch);

private:
    uint64_t value = Start;
};
}
