/*
 * Feeds draw-relevant data into a FrameSignature as a stream of 64-bit values. Objects enter by
 * serial number and raw bytes as length-prefixed words. Uploads enter as a tag, their target, and
 * the bytes they would actually read.
 */
#include "Viewers/GPU/FrameSignature.h"

#include <algorithm>
#include <cstring>

#include "Viewers/GPU/Resources.h"

namespace Olvren::Viewers::GPU
{
// Null objects contribute 0.
void FrameSignature::Add(const Object* object) { Add(object ? object->Serial() : 0); }

// The length goes first so inputs that differ only in trailing zero bytes still differ. For
// example, 11 bytes add the length, one full word, and one word holding 3 bytes plus 5 zeros.
void FrameSignature::AddBytes(const void* data, size_t size)
{
    Add(uint64_t(size));
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        Add(word);
    }
    if (i < size)
    {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, size - i);
        Add(word);
    }
}

void FrameSignature::AddUpload(const Resource* resource, uint32_t subresource, const Box* box, const void* data,
                               uint32_t rowPitch)
{
    Add(Tag::Upload);
    Add(resource);
    Add(subresource);
    if (box)
        AddBytes(box, sizeof(Box));
    if (!resource || !data)
        return;
    if (resource->GetType() == ResourceDimension::Buffer)
    {
        const auto* buffer = static_cast<const Buffer*>(resource);
        const uint32_t width = buffer->Desc().ByteWidth;
        uint32_t left = box ? box->left : 0, right = box ? box->right : width;
        // Buffer uploads hash right - left bytes of data, but only when that range lies inside the
        // buffer.
        if (left < right && right <= width)
            AddBytes(static_cast<const uint8_t*>(data), right - left);
        return;
    }
    // The rows the upload would read.
    const Texture2DDesc& d = static_cast<const Texture2D*>(resource)->Desc();
    // Out-of-range subresources and empty or out-of-bounds boxes add only the header, not the
    // data.
    if (d.MipLevels == 0 || subresource >= d.MipLevels * d.ArraySize)
        return;
    uint32_t level = subresource % d.MipLevels;
    uint32_t width = std::max(d.Width >> level, 1u), height = std::max(d.Height >> level, 1u);
    Box region = box ? *box : Box{0, 0, 0, width, height, 1};
    if (region.left >= region.right || region.top >= region.bottom || region.right > width || region.bottom > height)
        return;
    const size_t row = size_t(region.right - region.left) * FormatSize(d.Format);
    const size_t pitch = rowPitch ? rowPitch : row;
    if (pitch < row)
        return;
    // Only the region's bytes in each row are hashed, stepping by the caller's pitch, so row
    // padding never affects the signature. A 2-texel RGBA8 box with pitch 256 adds 8 bytes per
    // row.
    for (uint32_t y = 0; y < region.bottom - region.top; ++y)
        AddBytes(static_cast<const uint8_t*>(data) + y * pitch, row);
}
}
