/*
 * Supplies the default ReduceSkyFace, which never reduces a face, and the factory that turns an
 * engine type into a new engine.
 */
#include "Viewers/RenderEngine.h"

#include "Scenes/Images/Image.h"
#include "Viewers/D3D11/D3D11RenderEngine.h"

namespace Olvren::Viewers
{
    Ptr<Scenes::Image, 1> RenderEngine::ReduceSkyFace(const Scenes::Image&) const { return nullptr; }

    RenderEngine* CreateRenderEngine(RenderEngineType type)
    {
        if (type == RenderEngineType::Direct3D11)
            return new D3D11RenderEngine();
        return nullptr;
    }
}
