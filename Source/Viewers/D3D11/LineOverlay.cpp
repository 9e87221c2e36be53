/*
 * Collects one frame's overlay lines as vertex pairs in two lists and draws each list as a line
 * list. The Add methods only append. hidden takes AddLines and AddBox output and is depth-tested
 * against the scene. onTop takes gizmos and skeletons and is drawn with no depth test after
 * hidden, so it overdraws everything. Both lists share one dynamic vertex buffer that grows to the
 * largest list seen, and they accumulate until Clear, so a caller adds, calls Draw, then clears
 * each frame.
 */
#include "Viewers/D3D11/LineOverlay.h"

#include <cmath>
#include <cstring>

#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Viewers
{
    using Math::Matrix;
    using Math::Vector;
    using Scenes::Color;

    // If no device can be got, the three states stay null and are bound as null by Draw.
    LineOverlay::LineOverlay(GPU::DeviceContext* context)
        : context(context), vertexShader(context), pixelShader(context)
    {
        GPU::Ref<GPU::Device> device;
        context->GetDevice(device.Put());
        if (!device)
            return;
        GPU::RasterizerDesc raster;
        raster.FillMode = GPU::FillMode::Wireframe;
        raster.CullMode = GPU::CullMode::None;
        raster.FrontCounterClockwise = true;
        raster.DepthClipEnable = true;
        raster.MultisampleEnable = true;
        raster.AntialiasedLineEnable = true;
        rasterizerState = device->CreateRasterizerState(raster);

        GPU::DepthStencilDesc depth;
        depth.DepthEnable = false;
        depth.DepthWriteMask = false;
        depth.StencilEnable = false;
        onTopState = device->CreateDepthStencilState(depth);
        // The hidden state reuses the same description with writes still off: lines are tested
        // against the scene's depth with Less but never write it, so one overlay line never hides
        // another.
        depth.DepthEnable = true;
        depth.DepthFunc = GPU::ComparisonFunc::Less;
        hiddenState = device->CreateDepthStencilState(depth);
    }

    LineOverlay::~LineOverlay()
    {
        GPU::SafeRelease(rasterizerState);
        GPU::SafeRelease(onTopState);
        GPU::SafeRelease(hiddenState);
        GPU::SafeRelease(lineBuffer);
    }

    void LineOverlay::AddLines(const Vector* points, int32_t count, const Color& color)
    {
        // count points give count - 1 separate segments, each stored as a start/end pair because
        // the topology is a line list; fewer than two points add nothing. Example: 3 points give
        // the pairs (0,1) and (1,2).
        for (int32_t i = 0; i + 1 < count; i++)
        {
            hidden.Add(LineVertex{points[i], color});
            hidden.Add(LineVertex{points[i + 1], color});
        }
    }

    void LineOverlay::AddBox(const Matrix& m, const Scenes::BoundingBox& box, const Color& color)
    {
        const Vector& a = box.min;
        const Vector& b = box.max;
        // Each z face is a closed loop of five points, the first repeated, giving four edges, so
        // the two faces give eight.
        for (float z : {a.z, b.z})
        {
            const Vector loop[5] = {m.TransformPoint(Vector(a.x, a.y, z)), m.TransformPoint(Vector(b.x, a.y, z)),
                                    m.TransformPoint(Vector(b.x, b.y, z)), m.TransformPoint(Vector(a.x, b.y, z)),
                                    m.TransformPoint(Vector(a.x, a.y, z))};
            AddLines(loop, 5, color);
        }
        // The four vertical edges join each xy corner at min z to the same corner at max z,
        // bringing the total to twelve.
        const float corners[4][2] = {{a.x, a.y}, {b.x, a.y}, {a.x, b.y}, {b.x, b.y}};
        for (const auto& c : corners)
        {
            const Vector edge[2] = {m.TransformPoint(Vector(c[0], c[1], a.z)), m.TransformPoint(Vector(c[0], c[1], b.z))};
            AddLines(edge, 2, color);
        }
    }

    void LineOverlay::AddGizmo(const Matrix& m, float size)
    {
        // The negated test also turns a NaN size into 1, since NaN > 0 is false.
        if (!(size > 0))
            size = 1;
        const Vector axes[3] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
        float extent[3];
        for (int a = 0; a < 3; a++)
        {
            // Each arrow gets world length size whatever the object's scale; a flattened axis keeps size.
            const float length = m.TransformVector(axes[a]).Length();
            // Example: if m scales x by 2, length is 2 and extent is 0.5 for size 1, so the local
            // tip at 0.5 lands at world length 1. A zero length would make the quotient infinite,
            // so the plain size is used instead.
            extent[a] = std::isfinite(size / length) && length > 0 ? size / length : size;
        }
        const Vector origin = m.TransformPoint(Vector(0, 0, 0));
        const Color colors[3] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1)};
        const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int a = 0; a < 3; a++)
        {
            // b and c are the other two axes in cyclic order.
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            const Vector tip = m.TransformPoint(axes[a] * extent[a]);
            onTop.Add(LineVertex{origin, colors[a]});
            onTop.Add(LineVertex{tip, colors[a]});
            // Four barbs run from the tip back to 90% of the shaft, offset by 2% of the other two
            // axes' extents in each of the four sign combinations, forming the arrowhead.
            for (const auto& s : signs)
            {
                const Vector barb = axes[a] * (0.9f * extent[a]) + axes[b] * (s[0] * 0.02f * extent[b]) +
                                    axes[c] * (s[1] * 0.02f * extent[c]);
                onTop.Add(LineVertex{tip, colors[a]});
                onTop.Add(LineVertex{m.TransformPoint(barb), colors[a]});
            }
        }
    }

    void LineOverlay::AddSkeleton(const Collections::Array<Ptr<Scenes::TransformObject, 0>>& bones, const Color& color)
    {
        const int32_t n = bones.Count();
        Collections::Array<Vector> positions(n);
        for (int32_t i = 0; i < n; i++)
        {
            // A null bone keeps the origin as a placeholder so positions stay indexed like bones;
            // the second loop skips it.
            const Scenes::TransformObject* bone = bones[i].Get();
            positions[i] = bone ? bone->LocalToWorld().TransformPoint(Vector(0, 0, 0)) : Vector(0, 0, 0);
        }
        for (int32_t i = 0; i < n; i++)
        {
            const Scenes::TransformObject* bone = bones[i].Get();
            if (!bone || !bone->GetParent())
                continue;
            // Linear search for the parent's index, so the whole pass is quadratic in the bone
            // count; the first match is used, and a parent missing from the array draws no line.
            for (int32_t j = 0; j < n; j++)
            {
                if (bones[j].Get() == bone->GetParent())
                {
                    onTop.Add(LineVertex{positions[i], color});
                    onTop.Add(LineVertex{positions[j], color});
                    break;
                }
            }
        }
    }

    void LineOverlay::DrawList(const Collections::List<LineVertex>& lines)
    {
        const int32_t count = lines.Count();
        const size_t bytes = size_t(count) * sizeof(LineVertex);
        GPU::MappedSubresource mapped;
        // The existing buffer is refilled only when it holds at least count vertices and maps;
        // otherwise it is replaced by one exactly count vertices long, filled through its initial
        // data.
        if (lineBuffer && lineBufferCount >= count && context->Map(lineBuffer, 0, GPU::MapType::WriteDiscard, &mapped))
        {
            std::memcpy(mapped.pData, lines.Data(), bytes);
            context->Unmap(lineBuffer, 0);
        }
        else
        {
            // lineBufferCount is reset first so a failed creation leaves no stale capacity behind.
            GPU::SafeRelease(lineBuffer);
            lineBufferCount = 0;
            GPU::Ref<GPU::Device> device;
            context->GetDevice(device.Put());
            GPU::BufferDesc desc;
            desc.ByteWidth = uint32_t(bytes);
            desc.Usage = GPU::Usage::Dynamic;
            desc.BindFlags = GPU::BindVertexBuffer;
            desc.CPUAccessFlags = GPU::CpuAccessWrite;
            GPU::SubresourceData data;
            data.pSysMem = lines.Data();
            lineBuffer = device ? device->CreateBuffer(desc, &data) : nullptr;
            if (!lineBuffer)
                return;
        }
        // lineBufferCount is the buffer's capacity in vertices: a refill keeps the larger value, a
        // new buffer sets it to count.
        lineBufferCount = std::max(lineBufferCount, count);
        const uint32_t stride = sizeof(LineVertex), offset = 0;
        context->IASetVertexBuffers(0, 1, &lineBuffer, &stride, &offset);
        // No index buffer: Draw reads the vertices in order.
        context->IASetIndexBuffer(nullptr, GPU::Format::R32_UINT, 0);
        context->Draw(uint32_t(count), 0);
    }

    void LineOverlay::Draw(const Matrix& view, const Matrix& projection)
    {
        if (hidden.Count() == 0 && onTop.Count() == 0)
            return;
        // State common to both lists is bound once; only the depth state changes between them.
        context->RSSetState(rasterizerState);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::LineList);
        vertexShader.Bind();
        vertexShader.SetViewProjection(view * projection);
        pixelShader.Bind();
        // hidden goes first so the on-top lines, drawn without a depth test, land over it.
        if (hidden.Count() > 0)
        {
            context->OMSetDepthStencilState(hiddenState, 0);
            DrawList(hidden);
        }
        if (onTop.Count() > 0)
        {
            context->OMSetDepthStencilState(onTopState, 0);
            DrawList(onTop);
        }
    }

    // The lists are emptied only here; without a Clear each frame the lines pile up.
    void LineOverlay::Clear()
    {
        hidden.Clear();
        onTop.Clear();
    }
}
