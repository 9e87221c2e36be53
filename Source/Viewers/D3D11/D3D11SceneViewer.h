#pragma once

#include <cstdint>
#include <vector>

#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Ptr.h"
#include "Viewers/D3D11/Effects/PostProcess.h"
#include "Viewers/D3D11/LineOverlay.h"
#include "Viewers/D3D11/SceneShaders.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/Viewer.h"

namespace Olvren::Scenes
{
    class Component;
    class Model;
    class Scene;
    template <int N>
    class Texture;
}

namespace Olvren::Viewers
{
    class D3D11SceneManager;
    class ModelData;

    // The viewport of the Direct3D-style preview: draws the scene through a G-buffer and the
    // effect chain into its own back buffer, or shows the attached result image, and hands each
    // finished frame to its present target.
    class D3D11SceneViewer : public Viewer
    {
    public:
        // G-buffer target indexes (render-target array); the shader-view array has no id entry.
        static constexpr int GBufferNormalDepth = 0;
        static constexpr int GBufferDiffuse = 1;
        static constexpr int GBufferSpecular = 2;
        static constexpr int GBufferEmission = 3;
        static constexpr int GBufferId = 4;
        static constexpr int GBufferSecondColor = 5;
        static constexpr int GBufferTargetCount = 6;
        static constexpr int GBufferViewCount = 5;

        explicit D3D11SceneViewer(D3D11SceneManager* manager);
        ~D3D11SceneViewer() override;

        void OnResize(int width, int height) override;
        void Render() override;
        bool SetWindow(PresentTarget* target) override;
        void ClearSelection() override;
        bool SetSharedSurface(void* surface) override;
        void DrawQuad(Shader* after) override;
        Scenes::Component* Pick(int x, int y, Scenes::Vertex* hit) override;
        Collections::Array<String> GetEffectNames() override;
        bool IsEffectEnabled(int index) override;
        void SetEffectEnabled(int index, bool enabled) override;

        void RenderScene();
        void RenderImage();

        GPU::DeviceContext* GetContext() const noexcept { return context; }
        GPU::Device* GetDevice() const noexcept { return device; }
        D3D11SceneManager* GetD3D11SceneManager() const noexcept { return d3dManager; }
        GPU::ShaderResourceView* GetWhiteView() const noexcept { return whiteView; }
        // Valid after the first OnResize with a positive size; an entry whose creation failed is null.
        const Collections::Array<GPU::ShaderResourceView*>& GetGBufferViews() const noexcept { return gbufferViews; }
        const Collections::Array<GPU::RenderTargetView*>& GetGBufferTargets() const noexcept { return gbufferTargets; }
        GPU::DepthStencilView* GetDepthStencilView() const noexcept { return depthView; }
        GPU::Texture2D* GetBackBuffer() const noexcept { return backBuffer; }
        const Collections::List<PostProcess*>& GetEffects() const noexcept { return effects; }
        const LineOverlay& GetOverlay() const noexcept { return overlay; }
        // Whether each frame is handed on one frame late, read back through a buffer the GPU fills
        // while the next frame is drawn; on by default only on a hardware device, where waiting for
        // the read-back would stall it.
        bool IsReadbackDeferred() const noexcept { return deferredReadback; }
        void SetReadbackDeferred(bool deferred);
        // With a present target, a frame is first signed (see DeviceContext) and drawn only when its
        // signature, the manager's content generation or the result's version differs from the frame
        // on show: an unchanged frame would give the same pixels. Off: every Render draws and presents.
        void SetSkippingUnchanged(bool skip) noexcept;
        // Frames drawn and frames found unchanged and not drawn.
        int64_t GetDrawnFrames() const noexcept { return drawnFrames; }
        int64_t GetSkippedFrames() const noexcept { return skippedFrames; }

        // Work done on the attached result image since the viewer was made: rows converted for upload,
        // and uploads (one per run of neighbouring rows). A result that nothing writes costs neither.
        int64_t GetConvertedResultRows() const noexcept { return convertedResultRows; }
        int64_t GetResultUploads() const noexcept { return resultUploads; }

    private:
        struct Material;

        // What the result view holds of the attached image: which attachment, up to which of its changes
        // and renders, and each row's published pixels with their share of the log-average luminance, so
        // that a partly rendered image is exposed by what is there.
        struct ResultCopy
        {
            bool valid = false;
            uint64_t attachment = 0;
            uint64_t changes = 0;
            uint64_t writings = 0;
            std::vector<int32_t> rowCounts;
            std::vector<double> rowLogSums;
            std::vector<int32_t> rowLogCounts;
            std::vector<int32_t> changedRows;
            int64_t published = 0;
            float average = 0.0f;
        };

        void CreateStates();
        void ReleaseSizedViews();
        // The effect chain: returns which pair holds the image (0 = target 3,
        // 1 = the second colour target).
        int RunEffects();
        void DrawModels(const Collections::List<Scenes::Model*>& models, bool skinned);
        void DrawVolumes(int current);
        void DrawSelection();
        void ResolveMaterial(Scenes::Model* model, Material& material);
        GPU::ShaderResourceView* TextureView(const Scenes::Texture<2>* texture);
        GPU::ShaderResourceView* Resolve(const Scenes::Texture<2>* texture, GPU::ShaderResourceView* fallback,
                                         Scenes::Color& colour);
        // The live component of a pick id of the last scene frame, or null.
        Scenes::Component* PickedComponent(uint32_t id) const;
        // An id for the component drawn this frame: its index in the frame's table plus one.
        uint32_t RegisterPick(Scenes::Component* component);
        bool ReadTexel(GPU::RenderTargetView* target, int x, int y, void* texel, size_t size);
        // The frame into the back buffer, without presenting it.
        void DrawFrame();
        void PresentFrame();
        // Hands on a read-back still pending from the last drawn frame.
        void PresentPending();
        // Converts and uploads the rows of the image written since the last call; false when the
        // image has no GPU copy.
        bool UploadResultImage(Scenes::Image& image);
        void DropResultImage();

        D3D11SceneManager* d3dManager;
        PresentTarget* window = nullptr;
        GPU::Device* device = nullptr;
        GPU::DeviceContext* context = nullptr;
        GPU::Texture2D* backBuffer = nullptr;
        GPU::RenderTargetView* backBufferTarget = nullptr;

        GPU::RasterizerState* solidState = nullptr;
        GPU::RasterizerState* highlightState = nullptr;
        GPU::BlendState* additiveState = nullptr;
        GPU::BlendState* alphaState = nullptr;
        GPU::BlendState* alphaTwoTargetsState = nullptr;
        GPU::DepthStencilState* scenePassState = nullptr;
        GPU::DepthStencilState* stencilEqualState = nullptr;
        GPU::DepthStencilState* noDepthState = nullptr;
        GPU::DepthStencilState* depthTestOnlyState = nullptr;
        GPU::SamplerState* pointSampler = nullptr;
        GPU::SamplerState* linearSampler = nullptr;

        GPU::DepthStencilView* depthView = nullptr;
        Collections::Array<GPU::RenderTargetView*> gbufferTargets;
        Collections::Array<GPU::ShaderResourceView*> gbufferViews;
        GPU::ShaderResourceView* whiteView = nullptr;

        PointVS pointVS;
        SkinedPointVS skinnedVS;
        ModelRenderingPS modelPS;
        VolumeRenderingPS volumePS;
        ModelWireframePS wireframePS;
        QuadVS quadVS;
        QuadPS quadPS;

        GPU::ShaderResourceView* resultView = nullptr;
        // The result image as uploaded: rows a render has not written yet stay black.
        std::vector<unsigned char> resultPixels;
        ResultCopy result;
        // Bumped by every upload that changed the view's pixels, which a signed frame cannot see.
        uint64_t resultVersion = 0;
        int64_t convertedResultRows = 0;
        int64_t resultUploads = 0;

        Ptr<ModelData, 1> quad;
        Ptr<ModelData, 1> unitCube;
        LineOverlay overlay;
        Collections::List<PostProcess*> effects;

        // Components drawn by the last scene frame, indexed by id - 1; observers, so a component
        // deleted since reads as empty.
        std::vector<Ptr<Scenes::Component, 0>> pickTable;
        const Scenes::Scene* pickScene = nullptr;
        std::vector<uint8_t> framePixels;
        bool deferredReadback = false;
        // Size of the back buffer whose read-back is pending; 0 when none is.
        uint32_t pendingWidth = 0, pendingHeight = 0;
        bool skipUnchanged = true;
        // Signature of the frame on show; valid only while shown is set.
        uint64_t shownSignature = 0;
        bool shown = false;
        int64_t drawnFrames = 0;
        int64_t skippedFrames = 0;
    };
}
