/*
 * Fills a square float texture with values from Random, seeded anew from the time-stamp counter on
 * each call, and returns a shader view of it.
 */
#include "Viewers/D3D11/Effects/NoiseTexture.h"

#include <vector>
#include <x86intrin.h>

#include "Core/Random.h"

namespace Olvren::Viewers
{
    GPU::ShaderResourceView* CreateNoiseView(GPU::DeviceContext* context, int32_t size)
    {
        if (!context || size <= 0)
            return nullptr;
        // Only the low 32 bits of the counter seed the generator.
        Random random(static_cast<int32_t>(static_cast<uint32_t>(__rdtsc())));
        std::vector<float> values(size_t(size) * size_t(size));
        for (float& value : values)
            value = random.NextFloat();

        GPU::Device* device = nullptr;
        context->GetDevice(&device);
        if (!device)
            return nullptr;
        GPU::Texture2DDesc desc;
        desc.Width = uint32_t(size);
        desc.Height = uint32_t(size);
        desc.Format = GPU::Format::R32_FLOAT;
        desc.BindFlags = GPU::BindShaderResource;
        GPU::SubresourceData data;
        data.pSysMem = values.data();
        // Rows are packed with no padding: a size of 64 gives a pitch of 256 bytes.
        data.SysMemPitch = uint32_t(size) * sizeof(float);
        GPU::ShaderResourceView* view = nullptr;
        if (GPU::Texture2D* texture = device->CreateTexture2D(desc, &data))
        {
            view = device->CreateShaderResourceView(texture);
            // Only the view is returned; the local texture and device references are dropped.
            texture->Release();
        }
        device->Release();
        return view;
    }
}
