#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix.h"
#include "Core/Object.h"
#include "Core/String.h"

namespace Olvren::Scenes
{
    class Camera;
    class Component;
    class Image;
    class TransformObject;
    struct Vertex;
}

namespace Olvren::Viewers
{
    class SceneManager;
    class Shader;
    struct PresentTarget;

    // One preview viewport of a scene manager, which owns it. Interface thread only.
    class Viewer : private NotCopyable
    {
    public:
        explicit Viewer(SceneManager* manager);

        // Rebuilds size-dependent device objects; the fields still hold the old size.
        virtual void OnResize(int width, int height) = 0;
        // Draws the viewport with the matrices Update computed.
        virtual void Render() = 0;
        virtual ~Viewer();
        // Where finished frames go (not owned; null detaches).
        virtual bool SetWindow(PresentTarget* target) = 0;
        // Forgets the selection and any per-selection overlay data.
        virtual void ClearSelection() = 0;
        // No shared surfaces here: always false.
        virtual bool SetSharedSurface(void* surface) = 0;
        // A full-screen quad with the bound shaders, then after->UnbindResources() when given.
        virtual void DrawQuad(Shader* after) = 0;
        // The component under a viewport point and, for a model, the surface vertex there.
        virtual Scenes::Component* Pick(int x, int y, Scenes::Vertex* hit) = 0;
        // Names of the screen-space effects in their fixed order; none in the base.
        virtual Collections::Array<String> GetEffectNames();
        virtual bool IsEffectEnabled(int index);
        virtual void SetEffectEnabled(int index, bool enabled);

        int GetWidth() const noexcept { return width; }
        int GetHeight() const noexcept { return height; }
        SceneManager* GetSceneManager() const noexcept { return manager; }

        // OnResize with the new size first, then the fields; sizes below 1 count as 1.
        void Resize(int width, int height);
        // Recomputes the four matrices and calls Render. A viewer that was never resized draws
        // nothing; a camera whose matrices cannot be made draws with identity matrices.
        void Update();
        // Removes this viewer from its manager, which deletes it: do not touch it afterwards.
        void Destroy();

        Scenes::TransformObject* GetSelected() const noexcept { return selected; }
        void SetSelected(Scenes::TransformObject* object) noexcept { selected = object; }
        Scenes::Camera* GetCamera() const noexcept { return camera; }
        void SetCamera(Scenes::Camera* c) noexcept { camera = c; }
        // While set, the viewport shows this image instead of the scene (not owned). Every call counts
        // as a new image, even with the same address: it may be another image in the same memory.
        Scenes::Image* GetResultImage() const noexcept { return resultImage; }
        void SetResultImage(Scenes::Image* image) noexcept
        {
            resultImage = image;
            resultAttachments++;
        }

        const Math::Matrix& GetView() const noexcept { return view; }
        const Math::Matrix& GetInverseView() const noexcept { return inverseView; }
        const Math::Matrix& GetProjection() const noexcept { return projection; }
        const Math::Matrix& GetInverseProjection() const noexcept { return inverseProjection; }

        bool showBounds = false;
        Scenes::Color wireframeColor{0.5f, 0.5f, 1.0f};
        Scenes::Color boundsColor{1.0f, 1.0f, 1.0f};
        Scenes::Color boneColor{0.0f, 0.0f, 0.0f};

    protected:
        SceneManager* manager;
        int32_t width = 0;
        int32_t height = 0;
        Scenes::TransformObject* selected = nullptr;
        Math::Matrix view;
        Math::Matrix inverseView;
        Math::Matrix projection;
        Math::Matrix inverseProjection;
        Scenes::Camera* camera = nullptr;
        Scenes::Image* resultImage = nullptr;
        uint64_t resultAttachments = 0;
    };
}
