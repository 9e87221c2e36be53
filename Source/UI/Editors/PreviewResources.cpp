/*
 * Forwards removal or rebuilding of the scene manager's preview resource for a key; the int type
 * is cast to the manager's resource enum. A null manager or null key does nothing.
 */
#include "UI/Editors/PreviewResources.h"
#include "Viewers/SceneManager.h"

namespace Olvren::UI
{
    void ForgetPreviewResource(Viewers::SceneManager* manager, const void* key)
    {
        if (manager && key)
            manager->RemoveResource(const_cast<void*>(key));
    }

    void RebuildPreviewResource(Viewers::SceneManager* manager, int type,
                                const void* key)
    {
        if (manager && key)
            manager->CreateResource(static_cast<Viewers::ResourceType>(type), const_cast<void*>(key));
    }
}
