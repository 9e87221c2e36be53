/*
 * Owns one GPU device and its immediate context. Initialize creates them, and the destructor
 * releases them. The texture and cube-map operations pass this engine's device, plus the context
 * where the conversion needs it, to the free functions of D3D11Textures.
 */
#include "Viewers/D3D11/D3D11RenderEngine.h"

#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11Textures.h"

namespace Olvren::Viewers
{
    D3D11RenderEngine::~D3D11RenderEngine()
    {
        // The context goes before the device it was created from.
        GPU::SafeRelease(context);
        GPU::SafeRelease(device);
    }

    bool D3D11RenderEngine::Initialize(EngineMode requested, String& error)
    {
        GPU::DriverType type = requested == EngineMode::Hardware ? GPU::DriverType::Hardware : GPU::DriverType::Software;
        GPU::Device* newDevice = nullptr;
        GPU::DeviceContext* newContext = nullptr;
        std::string text;
        bool created = GPU::CreateDevice(type, &newDevice, &newContext, text);
        // A second attempt with the same arguments, as a device can fail once while a driver settles.
        if (!created)
            created = GPU::CreateDevice(type, &newDevice, &newContext, text);
        // If both attempts fail, the previous device and context stay in place and the driver's
        // text becomes the error.
        if (!created)
        {
            error = String::FromUtf8(text);
            return false;
        }
        // The old objects are released only once the new pair exists. The mode changes only on
        // success.
        GPU::SafeRelease(context);
        GPU::SafeRelease(device);
        device = newDevice;
        context = newContext;
        mode = requested;
        return true;
    }

    SceneManager* D3D11RenderEngine::CreateSceneManager() { return new D3D11SceneManager(this); }

    Ptr<Scenes::Image, 1> D3D11RenderEngine::ReduceSkyFace(const Scenes::Image& face) const
    {
        // Sky faces are reduced to the preview cube's side length.
        return MakeReducedCopy(face, PreviewCubeSide());
    }

    bool D3D11RenderEngine::CreateTextureFromImage(const Scenes::Image& image, GPU::Texture2D** texture,
                                                   GPU::ShaderResourceView** view)
    {
        return Viewers::CreateTextureFromImage(device, image, texture, view);
    }

    GPU::ShaderResourceView* D3D11RenderEngine::CreateCubeMapFromFaces(Scenes::Texture<2>* const faces[6])
    {
        return Viewers::CreateCubeMapFromFaces(device, context, faces);
    }

    GPU::ShaderResourceView* D3D11RenderEngine::CreateCubeMapFromSphere(GPU::ShaderResourceView* sphere)
    {
        return Viewers::CreateCubeMapFromSphere(device, context, sphere);
    }
}
