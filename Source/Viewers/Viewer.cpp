#include "Viewers/Viewer.h"

#include <algorithm>
#include <cmath>

#include "Renderers/ViewProjection.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    Viewer::Viewer(SceneManager* manager) : manager(manager) {}

    Viewer::~Viewer() = default;

    Collections::Array<String> Viewer::GetEffectNames()
    {
        return Collections::Array<String>();
    }

    bool Viewer::IsEffectEnabled(int)
    {
        return false;
    }

    void Viewer::SetEffectEnabled(int, bool) {}

    void Viewer::Resize(int newWidth, int newHeight)
    {
        // Size-dependent targets and the aspect ratio need a non-empty viewport.
        newWidth = std::max(newWidth, 1);
        newHeight = std::max(newHeight, 1);
        OnResize(newWidth, newHeight);
        width = newWidth;
        height = newHeight;
    }

    void Viewer::Update()
    {
        if (width <= 0 || height <= 0)
            return;
        view = Math::Matrix();
        projection = Math::Matrix();
        if (camera)
        {
            const float aspect = float(width) / float(height);
            try
            {
                Scenes::GetViewProjection(*camera, manager->GetScene().Get(), view, projection, aspect);
            }
            catch (const std::exception&)
            {
                // Bounds or a field of view that give no projection (NaN, infinity, zero): the
                // frame goes on with identity matrices rather than ending the interface's tick.
                view = Math::Matrix();
                projection = Math::Matrix();
            }
            if (!view.IsFinite() || !projection.IsFinite())
            {
                view = Math::Matrix();
                projection = Math::Matrix();
            }
        }
        inverseView = view.Invert();
        inverseProjection = projection.Invert();
        Render();
    }

    void Viewer::Destroy()
    {
        manager->RemoveViewer(this);
    }
}
