#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/ImageTexture.h"

namespace Olvren::FileHandlers
{
    // The images of one load, by texture path and by how they were decoded (colour textures are
    // linearised, data textures such as normal maps are not), so that one file used both ways is
    // decoded both ways. A path that failed stays in the cache as an empty image. Files are also
    // kept by their identity (device and inode), so that one file under two names is decoded
    // once. The load's images are decoded by one worker, in turn, and hold no more bytes together
    // than the load's image budget: an image beyond what is left of it is refused as too large.
    class TextureCache
    {
    public:
        // images: the worker to decode with, which another thread may cancel; null for one of
        // the cache's own.
        explicit TextureCache(ImageWorker* images = nullptr) : worker(images ? images : &own) {}
        TextureCache(const TextureCache&) = delete;
        TextureCache& operator=(const TextureCache&) = delete;

        bool TryGet(const String& path, bool data, Ptr<Scenes::Image, 1>& image) const;
        void Add(const String& path, bool data, const Ptr<Scenes::Image, 1>& image);
        int32_t Count() const noexcept { return static_cast<int32_t>(images.size()); }

        bool TryGetFile(uint64_t device, uint64_t inode, bool data, Ptr<Scenes::Image, 1>& image) const;
        void AddFile(uint64_t device, uint64_t inode, bool data, const Ptr<Scenes::Image, 1>& image);

        ImageWorker& Worker() noexcept { return *worker; }

        // Bytes of pixels the next image may have: what is left of the budget, at most one image's limit.
        uint64_t ImageBytesLeft() const noexcept { return std::min(budget, ImageByteLimit); }
        void SetImageBudget(uint64_t bytes) noexcept { budget = bytes; }
        void Spend(const Scenes::Image& image) noexcept
        {
            const uint64_t bytes = image.GetPitch() * static_cast<uint64_t>(image.GetHeight());
            budget = bytes < budget ? budget - bytes : 0;
        }

    private:
        std::map<std::pair<String, bool>, Ptr<Scenes::Image, 1>> images;
        std::map<std::tuple<uint64_t, uint64_t, bool>, Ptr<Scenes::Image, 1>> files;
        ImageWorker own;
        ImageWorker* worker;
        // The images of one load together take no more than the worker may.
        uint64_t budget = WorkerMemoryLimit();
    };

    // An image texture (wrapping, filtered) over the image at path, decoded once per load; data is
    // true for normal and height maps. Empty, after a warning, when the image cannot be read.
    Ptr<Scenes::ImageTexture, 1> LoadTexture(TextureCache& cache, const String& path, bool data, const StreamOpener& opener,
                                             const MessageFunction& messages);

    // A tangent-space normal map from an 8-bit grey height map (slopes between the neighbours,
    // edges repeated); any other image is returned as it is.
    Ptr<Scenes::Image, 1> ConvertBumpToNormal(const Ptr<Scenes::Image, 1>& height);
}
