#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/ImageTexture.h"

namespace Olvren::FileHandlers
{
    // The images of one load, by texture path and by how they were decoded (colour textures are
    // linearised, data textures such as normal maps are not), so that one file used both ways is
    // decoded both ways. A path that failed stays in the cache as an empty image. Files are also
    // kept by their identity (device and inode), so that one file under two names is decoded
    // once. The load's images are decoded by one worker, in turn, and charged to the load's
    // budget with every copy made of them: an image or a copy beyond what the budget can spare is
    // refused as too large.
    class TextureCache
    {
    public:
        // images: the worker to decode with, which another thread may cancel; null for one of
        // the cache's own. budget: the load's; null for one of the cache's own (LoadMemoryLimit).
        explicit TextureCache(ImageWorker* images = nullptr, LoadBudget* budget = nullptr)
            : worker(images ? images : &own), budget(budget ? budget : &ownBudget.emplace(LoadMemoryLimit()))
        {
        }
        TextureCache(const TextureCache&) = delete;
        TextureCache& operator=(const TextureCache&) = delete;

        bool TryGet(const String& path, bool data, Ptr<Scenes::Image, 1>& image) const;
        void Add(const String& path, bool data, const Ptr<Scenes::Image, 1>& image);
        int32_t Count() const noexcept { return static_cast<int32_t>(images.size()); }

        bool TryGetFile(uint64_t device, uint64_t inode, bool data, Ptr<Scenes::Image, 1>& image) const;
        void AddFile(uint64_t device, uint64_t inode, bool data, const Ptr<Scenes::Image, 1>& image);

        ImageWorker& Worker() noexcept { return *worker; }
        LoadBudget& Budget() noexcept { return *budget; }

    private:
        std::map<std::pair<String, bool>, Ptr<Scenes::Image, 1>> images;
        std::map<std::tuple<uint64_t, uint64_t, bool>, Ptr<Scenes::Image, 1>> files;
        ImageWorker own;
        ImageWorker* worker;
        std::optional<LoadBudget> ownBudget;
        LoadBudget* budget;
    };

    // An image texture (wrapping, filtered) over the image at path, decoded once per load; data is
    // true for normal and height maps. A grey data image is a height map: the load keeps its
    // normal map (ConvertBumpToNormal) in its place. Empty, after a warning, when the image cannot
    // be read or does not fit the budget.
    Ptr<Scenes::ImageTexture, 1> LoadTexture(TextureCache& cache, const String& path, bool data, const StreamOpener& opener,
                                             const MessageFunction& messages);

    // A tangent-space normal map from an 8-bit grey height map (slopes between the neighbours,
    // edges repeated); any other image is returned as it is.
    Ptr<Scenes::Image, 1> ConvertBumpToNormal(const Ptr<Scenes::Image, 1>& height);
    // The same, the new image charged to budget before it is made; empty, with nothing charged,
    // when the budget cannot spare it or the memory cannot be had.
    Ptr<Scenes::Image, 1> ConvertBumpToNormal(const Ptr<Scenes::Image, 1>& height, LoadBudget& budget);
}
