/*
 * Owns two render-target views and two shader views over the two slices of one texture. Resize
 * rebuilds them, and Release or destruction drops them.
 */
#include "Viewers/D3D11/Effects/TargetPair.h"

#include <algorithm>

namespace Olvren::Viewers
{
    void TargetPair::Release()
    {
        for (int i = 0; i < 2; i++)
        {
            GPU::SafeRelease(views[i]);
            GPU::SafeRelease(targets[i]);
        }
    }

    void TargetPair::Resize(GPU::DeviceContext* context, int32_t width, int32_t height, float scale, GPU::Format format)
    {
        // Releasing first means any failure below leaves the pair empty rather than at its old
        // size.
        Release();
        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        GPU::Texture2DDesc desc;
        // The size is truncated and clamped at zero: a width of 801 at scale 0.5 gives
        // int32_t(400.5) = 400.
        desc.Width = uint32_t(std::max(int32_t(float(width) * scale), 0));
        desc.Height = uint32_t(std::max(int32_t(float(height) * scale), 0));
        desc.ArraySize = 2;
        desc.Format = format;
        desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
        // The device refuses 0 x 0, which a tiny view scaled down gives.
        GPU::Texture2D* texture = desc.Width > 0 && desc.Height > 0 ? device->CreateTexture2D(desc) : nullptr;
        if (texture)
        {
            for (int i = 0; i < 2; i++)
            {
                GPU::RenderTargetViewDesc rtv;
                rtv.ViewDimension = GPU::ViewDimension::Texture2DArray;
                rtv.FirstArraySlice = uint32_t(i);
                targets[i] = device->CreateRenderTargetView(texture, &rtv);
                // One slice seen as a plain 2-D texture, as the shaders declare it.
                GPU::ShaderResourceViewDesc srv;
                srv.ViewDimension = GPU::ViewDimension::Texture2D;
                srv.FirstArraySlice = uint32_t(i);
                views[i] = device->CreateShaderResourceView(texture, &srv);
            }
            // The views are kept; the local texture reference is dropped once they are made.
            texture->Release();
        }
        device->Release();
        // A partly made pair is released whole, so Ready is all or nothing.
        if (!Ready())
            Release();
    }
}
