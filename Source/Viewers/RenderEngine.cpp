#include "Viewers/RenderEngine.h"

#include "Viewers/D3D11/D3D11RenderEngine.h"

namespace Olvren::Viewers
{
    RenderEngine* CreateRenderEngine(RenderEngineType type)
    {
        if (type == RenderEngineType::Direct3D11)
            return new D3D11RenderEngine();
        return nullptr;
    }
}
