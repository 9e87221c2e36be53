#pragma once

#include "Core/String.h"
#include "Viewers/Enums.h"

namespace Olvren::Viewers
{
    class SceneManager;

    // Owns the preview's graphics device.
    class RenderEngine
    {
    public:
        // Creates the device; false with the system's text in error when that fails.
        virtual bool Initialize(EngineMode mode, String& error) = 0;
        // The mode of the last successful Initialize; Hardware before any.
        virtual EngineMode GetMode() = 0;
        // A new manager bound to this engine; the caller owns it and deletes it before the engine.
        virtual SceneManager* CreateSceneManager() = 0;
        virtual ~RenderEngine() = default;

    protected:
        RenderEngine() = default;
    };

    // A new engine of that type (the caller owns it), or null for an unknown type.
    RenderEngine* CreateRenderEngine(RenderEngineType type);
}
