/*
 * Carries out the context's resource operations: mapping, uploads, mip generation, copies and
 * texture reads. Each operation either records itself into the frame signature while signing, or
 * makes the shared GL context current and issues direct-state-access GL calls. Buffers are mapped
 * through a CPU copy that Unmap writes back or signs. Staging textures live in a CPU array indexed
 * by per-subresource offsets, so uploads and copies choose between memcpy and GL by each side's
 * Usage. Readback is either synchronous (ReadTexture) or split into a
 * BeginReadTexture/EndReadTexture pair that goes through a pixel-pack buffer and a fence.
 */
#include "Viewers/GPU/DeviceContextImpl.h"

#include <algorithm>
#include <cstring>

namespace Olvren::Viewers::GPU
{
bool DeviceContext::Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* mapped)
{
    *mapped = {};
    // While signing, a buffer is written into its CPU copy only, which Unmap signs; nothing is read.
    const bool discard = type != MapType::Read && type != MapType::ReadWrite;
    // While signing, only write-type maps of buffers are allowed, because nothing can be read
    // back. Outside signing, the GL context must become current.
    if (!resource || (impl->signing && (!discard || resource->GetType() != ResourceDimension::Buffer)) ||
        (!impl->signing && !impl->shared->MakeCurrent()))
        return false;
    if (resource->GetType() == ResourceDimension::Buffer)
    {
        auto* buffer = static_cast<Buffer*>(resource);
        if (subresource != 0)
            return false;
        // Resizing keeps the earlier bytes, so a write-type map sees the last CPU copy, not the
        // current GPU contents.
        buffer->mapped.resize(buffer->desc.ByteWidth);
        if (type == MapType::Read || type == MapType::ReadWrite)
            glGetNamedBufferSubData(buffer->name, 0, buffer->desc.ByteWidth, buffer->mapped.data());
        mapped->pData = buffer->mapped.data();
        // A buffer is a single row, so both pitches equal its byte width.
        mapped->RowPitch = mapped->DepthPitch = buffer->desc.ByteWidth;
        return true;
    }
    auto* texture = static_cast<Texture2D*>(resource);
    const Texture2DDesc& d = texture->desc;
    // Only staging textures can be mapped, since their texels already live in CPU memory.
    if (d.Usage != Usage::Staging || subresource >= d.MipLevels * d.ArraySize)
        return false;
    // Subresources are ordered by level within each slice. For example, with 4 levels, subresource
    // 6 is level 2 of slice 1.
    uint32_t level = subresource % d.MipLevels;
    mapped->pData = texture->staging.data() + texture->stagingOffsets[subresource];
    // Staging rows are tightly packed. For example, with Width 100 at level 2, there are 25 texels
    // per row times the texel size, and a level that shifts to 0 is clamped to 1.
    mapped->RowPitch = std::max(d.Width >> level, 1u) * static_cast<uint32_t>(FormatSize(d.Format));
    mapped->DepthPitch = mapped->RowPitch * std::max(d.Height >> level, 1u);
    return true;
}

void DeviceContext::Unmap(Resource* resource, uint32_t subresource)
{
    // Only buffers have a CPU copy to commit. Texture maps point straight into staging memory and
    // need no Unmap work.
    if (!resource || resource->GetType() != ResourceDimension::Buffer || subresource != 0 ||
        (!impl->signing && !impl->shared->MakeCurrent()))
        return;
    auto* buffer = static_cast<Buffer*>(resource);
    // A buffer that was never mapped has an empty copy and is ignored.
    if (buffer->mapped.size() != buffer->desc.ByteWidth)
        return;
    if (impl->signing)
    {
        // The tag, the buffer and every byte written go into the signature, so identical writes
        // sign identically.
        impl->signature.Add(FrameSignature::Tag::BufferWrite);
        impl->signature.Add(buffer);
        impl->signature.AddBytes(buffer->mapped.data(), buffer->mapped.size());
        return;
    }
    // New storage each time: the draws still reading the old contents never stall the CPU.
    if (buffer->desc.Usage == Usage::Dynamic)
        glNamedBufferData(buffer->name, buffer->desc.ByteWidth, buffer->mapped.data(), GL_STREAM_DRAW);
    else
        glNamedBufferSubData(buffer->name, 0, buffer->desc.ByteWidth, buffer->mapped.data());
}

void DeviceContext::UpdateSubresource(Resource* resource, uint32_t subresource, const Box* box, const void* data,
                                      uint32_t rowPitch, uint32_t)
{
    if (impl->signing)
    {
        impl->signature.AddUpload(resource, subresource, box, data, rowPitch);
        return;
    }
    if (!resource || !data || !impl->shared->MakeCurrent())
        return;
    if (resource->GetType() == ResourceDimension::Buffer)
    {
        auto* buffer = static_cast<Buffer*>(resource);
        // The box's left and right are a byte range, and without a box the whole buffer is used.
        // For example, left 16 and right 48 write 32 bytes at offset 16, while an empty or
        // out-of-range span is dropped silently.
        uint32_t left = box ? box->left : 0, right = box ? box->right : buffer->desc.ByteWidth;
        if (subresource == 0 && left < right && right <= buffer->desc.ByteWidth)
            glNamedBufferSubData(buffer->name, left, right - left, data);
        return;
    }
    UploadTexels(static_cast<Texture2D*>(resource), subresource, box, data, rowPitch);
}

void DeviceContext::UploadTexels(Texture2D* texture, uint32_t subresource, const Box* box, const void* data,
                                 uint32_t rowPitch)
{
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return;
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t width = std::max(d.Width >> level, 1u), height = std::max(d.Height >> level, 1u);
    Box region = box ? *box : Box{0, 0, 0, width, height, 1};
    // The region must be non-empty and lie inside the level's dimensions, otherwise nothing is
    // written.
    if (region.left >= region.right || region.top >= region.bottom || region.right > width || region.bottom > height)
        return;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t w = region.right - region.left, h = region.bottom - region.top;
    // A zero pitch means the source rows are tightly packed.
    if (rowPitch == 0)
        rowPitch = w * format->size;
    // GL_UNPACK_ROW_LENGTH counts texels, so the pitch must be a whole number of texels and at
    // least one row. For example, 10 texels of 4 bytes with pitch 48 give a row length of 12.
    if (rowPitch % format->size != 0 || rowPitch < w * format->size)
        return;
    if (d.Usage == Usage::Staging)
    {
        uint8_t* base = texture->staging.data() + texture->stagingOffsets[subresource];
        // Each source row is copied into the staging level, whose rows are width texels apart.
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(base + (size_t(region.top + y) * width + region.left) * format->size,
                        static_cast<const uint8_t*>(data) + size_t(y) * rowPitch, size_t(w) * format->size);
        return;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / format->size));
    // Array textures take the slice as the z offset of a one-deep region.
    if (texture->target == GL_TEXTURE_2D)
        glTextureSubImage2D(texture->name, level, region.left, region.top, w, h, format->format, format->type, data);
    else
        glTextureSubImage3D(texture->name, level, region.left, region.top, slice, w, h, 1, format->format,
                            format->type, data);
    // The row length is reset so later unpacks default to tight rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void DeviceContext::GenerateMips(ShaderResourceView* view)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::GenerateMips);
        impl->signature.Add(view);
        return;
    }
    if (!view || !impl->shared->MakeCurrent())
        return;
    const Texture2D* texture = view->Texture();
    const FormatInfo* format = GetFormatInfo(texture->desc.Format);
    // Mips are generated only for textures that have a GL name and more than one level, and whose
    // format is neither integer nor depth.
    if (texture->name && texture->desc.MipLevels > 1 && !format->integer && !format->depth)
        glGenerateTextureMipmap(texture->name);
}

void DeviceContext::CopyResource(Resource* destination, Resource* source)
{
    if (impl->signing)
    {
        // Only one tag is recorded for the whole copy, not one per subresource.
        impl->signature.Add(FrameSignature::Tag::CopyResource);
        impl->signature.Add(destination);
        impl->signature.Add(source);
        return;
    }
    if (!destination || !source || destination->GetType() != source->GetType())
        return;
    if (source->GetType() == ResourceDimension::Buffer)
    {
        auto* src = static_cast<Buffer*>(source);
        auto* dst = static_cast<Buffer*>(destination);
        // Buffers must match in size exactly.
        if (impl->shared->MakeCurrent() && src->desc.ByteWidth == dst->desc.ByteWidth)
            glCopyNamedBufferSubData(src->name, dst->name, 0, 0, src->desc.ByteWidth);
        return;
    }
    auto* src = static_cast<Texture2D*>(source);
    auto* dst = static_cast<Texture2D*>(destination);
    const Texture2DDesc &s = src->desc, &t = dst->desc;
    // Textures must match in shape and in texel size, not necessarily in format. Every subresource
    // then goes through CopySubresourceRegion, which handles staging on either side.
    if (s.Width != t.Width || s.Height != t.Height || s.MipLevels != t.MipLevels || s.ArraySize != t.ArraySize ||
        FormatSize(s.Format) != FormatSize(t.Format))
        return;
    for (uint32_t sub = 0; sub < s.MipLevels * s.ArraySize; ++sub)
        CopySubresourceRegion(destination, sub, 0, 0, 0, source, sub, nullptr);
}

void DeviceContext::CopySubresourceRegion(Resource* destination, uint32_t dstSubresource, uint32_t dstX,
                                          uint32_t dstY, uint32_t, Resource* source, uint32_t srcSubresource,
                                          const Box* srcBox)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::CopyRegion);
        impl->signature.Add(destination);
        impl->signature.Add(source);
        // Both subresources and both destination coordinates are packed into 64-bit values. dstZ
        // is ignored.
        impl->signature.Add((uint64_t(dstSubresource) << 32) | srcSubresource);
        impl->signature.Add((uint64_t(dstX) << 32) | dstY);
        if (srcBox)
            impl->signature.AddBytes(srcBox, sizeof(Box));
        return;
    }
    if (!destination || !source || destination->GetType() != ResourceDimension::Texture2D ||
        source->GetType() != ResourceDimension::Texture2D || !impl->shared->MakeCurrent())
        return;
    auto* src = static_cast<Texture2D*>(source);
    auto* dst = static_cast<Texture2D*>(destination);
    const Texture2DDesc &s = src->desc, &t = dst->desc;
    if (srcSubresource >= s.MipLevels * s.ArraySize || dstSubresource >= t.MipLevels * t.ArraySize ||
        FormatSize(s.Format) != FormatSize(t.Format))
        return;
    uint32_t sl = srcSubresource % s.MipLevels, ss = srcSubresource / s.MipLevels;
    uint32_t dl = dstSubresource % t.MipLevels, ds = dstSubresource / t.MipLevels;
    uint32_t sw = std::max(s.Width >> sl, 1u), sh = std::max(s.Height >> sl, 1u);
    uint32_t dw = std::max(t.Width >> dl, 1u), dh = std::max(t.Height >> dl, 1u);
    Box box = srcBox ? *srcBox : Box{0, 0, 0, sw, sh, 1};
    if (box.left >= box.right || box.top >= box.bottom || box.right > sw || box.bottom > sh)
        return;
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    // The destination is tested as w > dw - dstX so the sum cannot wrap. For example, dw 64, dstX
    // 60 and w 8 are rejected because 8 > 4.
    if (dstX >= dw || dstY >= dh || w > dw - dstX || h > dh - dstY)
        return;
    const FormatInfo* format = GetFormatInfo(s.Format);
    // The copy takes one of three paths depending on which side is staging: GPU to staging memory,
    // GPU to GPU, or staging to GPU.
    if (t.Usage == Usage::Staging && s.Usage != Usage::Staging)
    {
        uint8_t* base = dst->staging.data() + dst->stagingOffsets[dstSubresource] +
                        (size_t(dstY) * dw + dstX) * format->size;
        // A pack row length of dw places each row at the destination level's stride.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dw));
        // The last row needs no padding. For example, dw 64, w 16, h 4 and 4-byte texels give (3 *
        // 64 + 16) * 4 = 832 bytes.
        size_t bytes = (size_t(h - 1) * dw + w) * format->size;
        glGetTextureSubImage(src->name, sl, box.left, box.top, ss, w, h, 1, format->format, format->type,
                             static_cast<GLsizei>(bytes), base);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    else if (t.Usage != Usage::Staging && s.Usage != Usage::Staging)
        glCopyImageSubData(src->name, src->target, sl, box.left, box.top, ss, dst->name, dst->target, dl, dstX, dstY,
                           ds, w, h, 1);
    else if (s.Usage == Usage::Staging)
    {
        const uint8_t* base = src->staging.data() + src->stagingOffsets[srcSubresource] +
                              (size_t(box.top) * sw + box.left) * format->size;
        Box target{dstX, dstY, 0, dstX + w, dstY + h, 1};
        // The staging rows are sw texels apart, which is passed as the upload's row pitch.
        UpdateSubresource(destination, dstSubresource, &target, base, sw * format->size, 0);
    }
}

bool DeviceContext::ReadTexture(Texture2D* texture, uint32_t subresource, void* data, size_t rowPitch)
{
    // Reads always cover the whole subresource and block until the data arrives.
    if (!texture || !data || impl->signing || !impl->shared->MakeCurrent())
        return false;
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return false;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t w = std::max(d.Width >> level, 1u), h = std::max(d.Height >> level, 1u);
    size_t row = size_t(w) * format->size;
    if (rowPitch == 0)
        rowPitch = row;
    // A zero pitch means tight rows. Any other pitch must hold a row and be a whole number of
    // texels, because GL_PACK_ROW_LENGTH counts texels.
    if (rowPitch < row || rowPitch % format->size != 0)
        return false;
    if (d.Usage == Usage::Staging)
    {
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(data) + y * rowPitch,
                        texture->staging.data() + texture->stagingOffsets[subresource] + y * row, row);
        return true;
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / format->size));
    // The buffer size excludes padding after the last row, matching the bytes GL writes.
    size_t bytes = size_t(h - 1) * rowPitch + row;
    glGetTextureSubImage(texture->name, level, 0, 0, slice, w, h, 1, format->format, format->type,
                         static_cast<GLsizei>(bytes), data);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Success is judged by glGetError after the read.
    return glGetError() == GL_NO_ERROR;
}

bool DeviceContext::BeginReadTexture(Texture2D* texture, uint32_t subresource)
{
    if (impl->signing || !impl->shared->MakeCurrent())
        return false;
    // Any earlier snapshot and its fence are dropped first, so at most one read is outstanding and
    // a failed Begin leaves nothing for End.
    impl->packPending = false;
    if (impl->packFence)
    {
        glDeleteSync(impl->packFence);
        impl->packFence = nullptr;
    }
    // Staging textures are rejected here, since ReadTexture already copies them from CPU memory.
    if (!texture || texture->desc.Usage == Usage::Staging)
        return false;
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return false;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t w = std::max(d.Width >> level, 1u), h = std::max(d.Height >> level, 1u);
    size_t bytes = size_t(w) * h * format->size;
    if (!impl->packBuffer)
        glCreateBuffers(1, &impl->packBuffer);
    if (impl->packCapacity < bytes)
    {
        // The buffer is reallocated only when this subresource needs more than it holds, so
        // repeated snapshots of one size reuse it.
        glNamedBufferData(impl->packBuffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        impl->packCapacity = bytes;
    }
    // With a pixel-pack buffer bound, the null pointer below is offset 0 into it, and the copy
    // runs without the CPU waiting.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, impl->packBuffer);
    glGetTextureSubImage(texture->name, level, 0, 0, slice, w, h, 1, format->format, format->type,
                         static_cast<GLsizei>(bytes), nullptr);
    // Unbinding keeps later pack reads, such as ReadTexture, writing to client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The fence is placed after the copy, so signalling means the pixels are in packBuffer.
    impl->packFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    impl->packWidth = w;
    impl->packHeight = h;
    impl->packTexelSize = format->size;
    impl->packPending = glGetError() == GL_NO_ERROR;
    return impl->packPending;
}

bool DeviceContext::EndReadTexture(void* data, size_t rowPitch)
{
    if (!data || !impl->packPending || impl->signing || !impl->shared->MakeCurrent())
        return false;
    // Cleared before any check, so a failed End also consumes the snapshot.
    impl->packPending = false;
    size_t row = size_t(impl->packWidth) * impl->packTexelSize;
    if (rowPitch == 0)
        rowPitch = row;
    if (rowPitch < row)
        return false;
    if (impl->packFence)
    {
        // The flush bit makes sure the fence is submitted. The timeout is in nanoseconds, so the
        // wait is bounded at ten seconds.
        glClientWaitSync(impl->packFence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10'000'000'000));
        glDeleteSync(impl->packFence);
        impl->packFence = nullptr;
    }
    const auto* mapped = static_cast<const uint8_t*>(
        glMapNamedBufferRange(impl->packBuffer, 0, static_cast<GLsizeiptr>(row * impl->packHeight), GL_MAP_READ_BIT));
    if (!mapped)
        return false;
    // Rows are tight in the buffer and copied out at the caller's pitch.
    for (uint32_t y = 0; y < impl->packHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(data) + y * rowPitch, mapped + y * row, row);
    return glUnmapNamedBuffer(impl->packBuffer) == GL_TRUE;
}
}
