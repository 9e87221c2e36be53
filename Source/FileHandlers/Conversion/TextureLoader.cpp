/*
 * Loads textures through an opener and an image worker, remembering each result under its path and
 * under the file's device and inode, so the same picture is read once even under two paths.
 * Failures are remembered as empty images, so a bad path warns again but is not read again. Grey
 * images wanted as data are turned into normal maps, with the budget charged for the new image and
 * released for the height map.
 */
#include "FileHandlers/Conversion/TextureLoader.h"

#include <algorithm>
#include <exception>
#include <new>

#include "Core/IO/Stream.h"

namespace Olvren::FileHandlers
{
    // Leaves image unchanged when the pair is not cached; a cached empty image still counts as
    // found.
    bool TextureCache::TryGet(const String& path, bool data, Ptr<Scenes::Image, 1>& image) const
    {
        // The same path asked for as data and as colour is two entries, since the two can decode
        // differently.
        auto found = images.find(std::make_pair(path, data));
        if (found == images.end())
            return false;
        image = found->second;
        return true;
    }

    void TextureCache::Add(const String& path, bool data, const Ptr<Scenes::Image, 1>& image)
    {
        images[std::make_pair(path, data)] = image;
    }

    bool TextureCache::TryGetFile(uint64_t device, uint64_t inode, bool data, Ptr<Scenes::Image, 1>& image) const
    {
        auto found = files.find(std::make_tuple(device, inode, data));
        if (found == files.end())
            return false;
        image = found->second;
        return true;
    }

    void TextureCache::AddFile(uint64_t device, uint64_t inode, bool data, const Ptr<Scenes::Image, 1>& image)
    {
        files[std::make_tuple(device, inode, data)] = image;
    }

    Ptr<Scenes::ImageTexture, 1> LoadTexture(TextureCache& cache, const String& path, bool data, const StreamOpener& opener,
                                             const MessageFunction& messages)
    {
        Ptr<Scenes::Image, 1> image;
        if (!cache.TryGet(path, data, image))
        {
            // Builds the same message a refused oversized image gives, for the failures below that
            // are about size.
            const auto tooLarge = [&] {
                ImageResult refused;
                refused.outcome = ImageOutcome::TooLarge;
                return ImageProblem(refused, path);
            };
            try
            {
                Ptr<IO::Stream, 1> stream = opener ? opener(path) : Ptr<IO::Stream, 1>();
                if (stream)
                {
                    const ImageForWorker request(stream, !data, &cache.Budget());
                    stream = nullptr;
                    // A file already read under another path is reused without decoding it again.
                    if (!request.identified || !cache.TryGetFile(request.device, request.inode, data, image))
                    {
                        ImageResult result = cache.Worker().Read(request);
                        String problem = ImageProblem(result, path);
                        image = std::move(result.image);
                        if (data && image && image->GetFormat() == Scenes::PixelFormats::GRAY)
                        {
                            // Only the normal map is kept of a height map.
                            const uint64_t heightBytes = PixelBytes(*image);
                            // The height image's charge is released only after the normal map is
                            // built, because both are held while it is made.
                            image = ConvertBumpToNormal(image, cache.Budget());
                            cache.Budget().Release(heightBytes);
                            if (!image)
                                problem = tooLarge();
                        }
                        // Stored even when empty, so another path to the same file does not retry
                        // it.
                        if (request.identified)
                            cache.AddFile(request.device, request.inode, data, image);
                        if (messages && problem.Length() > 0)
                            messages(MessageLevel::Error, problem);
                    }
                }
            }
            catch (const std::bad_alloc&)
            {
                // An allocation failure anywhere in the load is reported as a too-large image
                // instead of ending the conversion.
                image = nullptr;
                if (messages)
                    messages(MessageLevel::Error, tooLarge());
            }
            catch (const std::exception& error)
            {
                image = nullptr;
                if (messages)
                    messages(MessageLevel::Error, String(error.what()));
            }
            // Every attempt, good or failed, is cached under its path.
            cache.Add(path, data, image);
        }
        // Reached for fresh and cached failures alike, so each failing use warns.
        if (!image)
        {
            if (messages)
                messages(MessageLevel::Warning, String::Format(u"  加载纹理 {0} 失败！"_s, path));
            return Ptr<Scenes::ImageTexture, 1>();
        }
        return Ptr<Scenes::ImageTexture, 1>(new Scenes::ImageTexture(image));
    }

    // Returns the input unchanged unless it is a grey image.
    Ptr<Scenes::Image, 1> ConvertBumpToNormal(const Ptr<Scenes::Image, 1>& height)
    {
        if (!height || height->GetFormat() != Scenes::PixelFormats::GRAY)
            return height;
        const int32_t w = height->GetWidth();
        const int32_t h = height->GetHeight();
        constexpr Scenes::PixelFormat rgb = Scenes::PixelFormats::RGB;
        Ptr<Scenes::Image, 1> normal(new Scenes::Image(w, h, rgb, false));
        const unsigned char* source = height->GetData();
        const size_t pitch = height->GetPitch();
        auto at = [&](int32_t x, int32_t y) -> int {
            // Edge pixels repeat their neighbour, so border slopes use one-sided differences.
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
            return source[static_cast<size_t>(y) * pitch + static_cast<size_t>(x)];
        };
        for (int32_t y = 0; y < h; y++)
        {
            for (int32_t x = 0; x < w; x++)
            {
                unsigned char* target = normal->GetPointer(x, y);
                // Central difference halved and centred on 128: left 200 and right 100 give 100 /
                // 2 + 128 = 178; the range −255 to 255 maps to 1 to 255, so the byte never
                // overflows.
                target[rgb.RedSlot()] = static_cast<unsigned char>((at(x - 1, y) - at(x + 1, y)) / 2 + 128);
                target[rgb.GreenSlot()] = static_cast<unsigned char>((at(x, y - 1) - at(x, y + 1)) / 2 + 128);
                target[rgb.BlueSlot()] = 255;
            }
        }
        return normal;
    }

    Ptr<Scenes::Image, 1> ConvertBumpToNormal(const Ptr<Scenes::Image, 1>& height, LoadBudget& budget)
    {
        if (!height || height->GetFormat() != Scenes::PixelFormats::GRAY)
            return height;
        const uint64_t bytes = Scenes::Image::ComputeSize(height->GetWidth(), height->GetHeight(), Scenes::PixelFormats::RGB, false);
        // Charged before allocating, so an image the budget cannot hold is refused without being
        // built.
        if (!budget.TryCharge(bytes))
            return Ptr<Scenes::Image, 1>();
        try
        {
            return ConvertBumpToNormal(height);
        }
        catch (const std::bad_alloc&)
        {
            // The charge is given back when allocation fails, as no image holds it.
            budget.Release(bytes);
            return Ptr<Scenes::Image, 1>();
        }
    }
}
