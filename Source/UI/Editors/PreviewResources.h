#pragma once

namespace Olvren::Viewers
{
    class SceneManager;
}

namespace Olvren::UI
{
    // The preview's GPU copies of what the editors change (resource type 0 a texture, 1 a sky).
    void ForgetPreviewResource(Viewers::SceneManager* manager, const void* key);
    void RebuildPreviewResource(Viewers::SceneManager* manager, int type, const void* key);
}
