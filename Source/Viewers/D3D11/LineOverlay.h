#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Viewers/D3D11/SceneShaders.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::Viewers
{
    // One end of an overlay line, the vertex layout of ColorPointVS.
    struct LineVertex
    {
        Math::Vector position;
        Scenes::Color color;
    };
    static_assert(sizeof(LineVertex) == 24);

    // The selection's lines of one frame: a list hidden behind the scene's depth and a list drawn
    // on top, each drawn with one call from one dynamic vertex buffer.
    class LineOverlay
    {
    public:
        explicit LineOverlay(GPU::DeviceContext* context);
        ~LineOverlay();

        LineOverlay(const LineOverlay&) = delete;
        LineOverlay& operator=(const LineOverlay&) = delete;

        // The segments between consecutive points, into the hidden list.
        void AddLines(const Math::Vector* points, int32_t count, const Scenes::Color& color);
        // The twelve edges of box transformed by m, into the hidden list.
        void AddBox(const Math::Matrix& m, const Scenes::BoundingBox& box, const Scenes::Color& color);
        // Three arrows of world length size along m's axes, on top.
        void AddGizmo(const Math::Matrix& m, float size);
        // A line from every bone to its parent when the parent is a bone too, on top.
        void AddSkeleton(const Collections::Array<Ptr<Scenes::TransformObject, 0>>& bones, const Scenes::Color& color);
        void Draw(const Math::Matrix& view, const Math::Matrix& projection);
        void Clear();

        const Collections::List<LineVertex>& GetHiddenLines() const noexcept { return hidden; }
        const Collections::List<LineVertex>& GetOnTopLines() const noexcept { return onTop; }

    private:
        void DrawList(const Collections::List<LineVertex>& lines);

        GPU::DeviceContext* context;
        GPU::RasterizerState* rasterizerState = nullptr;
        GPU::DepthStencilState* onTopState = nullptr;
        GPU::DepthStencilState* hiddenState = nullptr;
        GPU::Buffer* lineBuffer = nullptr;
        int32_t lineBufferCount = 0;
        ColorPointVS vertexShader;
        FixedColorPS pixelShader;
        Collections::List<LineVertex> hidden;
        Collections::List<LineVertex> onTop;
    };
}
