#pragma once

#include "Core/Ptr.h"
#include "Core/String.h"
#include "Viewers/Enums.h"

namespace Olvren::Scenes
{
    class Image;
}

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
        // A copy of a cube sky's face reduced to what the preview's cube map needs (for
        // SceneManager::SetPreviewCopy), or null when the face needs no reducing. Touches no device: any
        // thread may make it, so a large face is reduced where no frame waits for it. None by default.
        virtual Ptr<Scenes::Image, 1> ReduceSkyFace(const Scenes::Image& face) const;
        virtual ~RenderEngine() = default;

    protected:
        RenderEngine() = default;
    };

    // A new engine of that type (the caller owns it), or null for an unknown type.
    RenderEngine* CreateRenderEngine(RenderEngineType type);
}
