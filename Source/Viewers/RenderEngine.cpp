#include "Viewers/RenderEngine.h"

namespace Olvren::Viewers
{
    RenderEngine* CreateRenderEngine(RenderEngineType type)
    {
        (void)type;
        return nullptr;
    }
}
