#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "FileHandlers/Boundary/StallClock.h"

using namespace Olvren::FileHandlers;
using namespace std::chrono_literals;

namespace
{
    using Clock = StallClock::Clock;
    using Seconds = std::chrono::duration<double>;

    constexpr auto Timeout = 60s;
    constexpr double Alive = std::numeric_limits<double>::infinity();

    struct Drip
    {
        enum Kind
        {
            Progress,
            Data
        } kind;
        // Each piece: the progress value grown by this much, or this many bytes of scene data.
        double step;
        Seconds every;
        int pieces;
    };

    // When, counted from the start, the load stalls as the worker sends drip; Alive when the
    // worker sends all of it in time.
    double StallsAfter(const Drip& drip)
    {
        const Clock::time_point start{};
        StallClock clock(Timeout, start);
        for (int i = 1; i <= drip.pieces; i++)
        {
            const Clock::time_point now = start + std::chrono::duration_cast<Clock::duration>(drip.every * i);
            if (now >= clock.Deadline())
                return Seconds(clock.Deadline() - start).count();
            if (drip.kind == Drip::Progress)
                clock.Progress(static_cast<float>(drip.step * i), now);
            else
                clock.SceneData(static_cast<size_t>(drip.step), now);
        }
        return Alive;
    }
}

// Only work delivered keeps a load alive: pieces too small to matter add up, but restart nothing
// alone, and the scene data must keep a pace once it flows.
TEST(StallClock, OnlyRealProgressRestartsTheClock)
{
    struct Case
    {
        const char* what;
        Drip drip;
        double earliest, latest; // seconds, or Alive
    } cases[] = {
        {"nothing at all", {Drip::Data, 0, 600s, 1}, 60, 60},
        {"a byte of scene data every 50 s", {Drip::Data, 1, 50s, 1000}, 60, 60},
        {"64 KB less a byte every 50 s", {Drip::Data, 65535, 50s, 1000}, 60, 60},
        {"progress by a thousandth every 59 s", {Drip::Progress, 0.001, 59s, 1000}, 60, 60},
        {"progress by a thousandth every 7 s: a hundredth in 70 s", {Drip::Progress, 0.001, 7s, 1000}, 60, 60},
        // Restarts the clock each time, but the data falls behind its pace.
        {"64 KB of scene data every 50 s", {Drip::Data, 64 << 10, 50s, 1000}, 60, 120},
        {"a megabyte of scene data every 10 s", {Drip::Data, 1 << 20, 10s, 1000}, 60, 120},
        // A real load: its progress in small steps, its scene in whole pieces.
        {"progress by a thousandth every second", {Drip::Progress, 0.001, 1s, 1000}, Alive, Alive},
        {"progress by a little over a hundredth every 59 s", {Drip::Progress, 0.0101, 59s, 99}, Alive, Alive},
        {"a 4 GB scene at 100 MB a second", {Drip::Data, 1 << 20, 10ms, 4096}, Alive, Alive},
        {"a 4 GB scene at 20 MB a second", {Drip::Data, 1 << 20, 50ms, 4096}, Alive, Alive},
    };
    for (const Case& c : cases)
    {
        const double stalled = StallsAfter(c.drip);
        EXPECT_GE(stalled, c.earliest) << c.what;
        EXPECT_LE(stalled, c.latest) << c.what;
    }
}

// Progress counts from 0 to 1 only, and the hundredth is measured from the value at the last
// restart: a value that falls back, repeats or lies outside the range moves nothing.
TEST(StallClock, ProgressCountsOnlyWithinItsRange)
{
    for (const float value : {2.0f, 1.0001f, -0.5f, std::nanf(""), std::numeric_limits<float>::infinity()})
    {
        StallClock clock(Timeout, Clock::time_point{});
        clock.Progress(value, Clock::time_point{} + 30s);
        EXPECT_EQ(clock.Deadline(), Clock::time_point{} + Timeout) << value;
    }
    StallClock clock(Timeout, Clock::time_point{});
    clock.Progress(0.5f, Clock::time_point{} + 10s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 70s);
    for (const float value : {0.5f, 0.3f, 0.505f})
        clock.Progress(value, Clock::time_point{} + 20s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 70s);
    clock.Progress(1.0f, Clock::time_point{} + 30s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 90s);
}

// The time the program spends opening a file for the worker is not the worker's, up to a quarter
// of the stall period between two restarts: a worker keeping the program busy is stalling.
TEST(StallClock, TimeSpentOnTheWorkersBehalfIsNotCountedUpToAShare)
{
    StallClock clock(Timeout, Clock::time_point{});
    clock.Exclude(10s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 70s);
    clock.Exclude(35s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 75s);
    // A restart gives a new share.
    clock.SceneData(1 << 20, Clock::time_point{} + 50s);
    clock.Exclude(10s);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 120s);
    clock.Exclude(1h);
    EXPECT_EQ(clock.Deadline(), Clock::time_point{} + 125s);
}

namespace
{
    // One image as a worker serves it: time to its header (or to giving up, when no header comes),
    // then pieces of pixels of the given size at the given pace; the image ends with the last,
    // unless the worker breaks off after the pieces (with a refusal, or a short end).
    struct ServedImage
    {
        Seconds header;
        bool headerSent;
        size_t pieceBytes;
        int pieces;
        Seconds every;
        enum
        {
            Delivered,
            BrokenAfterAll, // the last piece ends the image, then a refusal
            BrokenShort     // no piece ends the image
        } end = Delivered;
    };

    // How long the images of a load, requests one after another, keep the program waiting, and
    // how many of them the worker is given time to serve; images the load has no time left for
    // are refused at once.
    std::pair<double, int> ServeImages(const std::vector<ServedImage>& images)
    {
        ImageStallClock clock(Timeout);
        Clock::time_point now{};
        int served = 0;
        for (const ServedImage& image : images)
        {
            if (clock.Exhausted())
                break;
            clock.Begin(now);
            const auto at = [&](Seconds t) { return now + std::chrono::duration_cast<Clock::duration>(t); };
            bool stalled = at(image.header) >= clock.Deadline();
            Clock::time_point t = stalled ? clock.Deadline() : at(image.header);
            if (!stalled && image.headerSent)
            {
                clock.Header(t);
                for (int i = 1; i <= image.pieces && !stalled; i++)
                {
                    const Clock::time_point next = t + std::chrono::duration_cast<Clock::duration>(image.every);
                    stalled = next >= clock.Deadline();
                    t = stalled ? clock.Deadline() : next;
                    if (!stalled)
                        clock.Pixels(image.pieceBytes, i == image.pieces && image.end != ServedImage::BrokenShort);
                }
                stalled = stalled || image.pieces == 0;
                if (stalled)
                    t = std::max(t, clock.Deadline());
            }
            const bool delivered = !stalled && image.end == ServedImage::Delivered;
            clock.End(delivered, t);
            now = t;
            served += delivered ? 1 : 0;
        }
        return {Seconds(now - Clock::time_point{}).count(), served};
    }
}

// The images of a load share its time without progress, two stall periods however many there
// are: a header is no progress, pixels are, once their image is delivered whole. Real images,
// small or large, never run out of it.
TEST(StallClock, TheImagesOfALoadShareTwoStallPeriods)
{
    const auto many = [](int n, ServedImage image) { return std::vector<ServedImage>(static_cast<size_t>(n), image); };
    struct Case
    {
        const char* what;
        std::vector<ServedImage> images;
        double longest; // seconds
        int served;
    } cases[] = {
        {"three decodes that never answer", many(3, {600s, false, 0, 0, 0s}), 120, 0},
        {"three headers, each just before the deadline, and no pixels", many(3, {59s, true, 0, 0, 0s}), 120, 0},
        {"300 one-pixel images, each sent just before the deadline", many(300, {59s, true, 3, 1, 0s}), 125, 2},
        {"pixels trickled 64 KiB at a time", many(3, {1s, true, 64 << 10, 100000, 1s}), 122, 0},
        // Pixels fast enough to earn more than they take, then no image: each of a model's
        // textures would top the load's time up again.
        {"64 KiB pieces at 6.4 MB a second, broken off before the last",
         many(100, {1s, true, 64 << 10, 4000, 10ms, ServedImage::BrokenShort}), 121, 0},
        {"256 MiB at 100 MB a second, then a refusal", many(100, {1s, true, 1 << 20, 256, 10ms, ServedImage::BrokenAfterAll}), 121, 0},
        // Real images still earn their time between the broken ones.
        {"40 real images of 256 MiB, each after a broken one", [&] {
             std::vector<ServedImage> images;
             for (int i = 0; i < 40; i++)
             {
                 images.push_back({1s, true, 1 << 20, 256, 10ms, ServedImage::BrokenAfterAll});
                 images.push_back({1s, true, 1 << 20, 256, 10ms});
             }
             return images;
         }(),
         80 * 3.56 + 1, 40},
        {"3,000 small textures decoded in 5 ms each", many(3000, {5ms, true, 12 << 10, 1, 0s}), 16, 3000},
        {"a 1 GiB image sent at 100 MB a second after a 50 s decode", many(1, {50s, true, 1 << 20, 1024, 10ms}), 61, 1},
        {"one stalled decode, then 100 real images", [&] {
             std::vector<ServedImage> images = many(1, {600s, false, 0, 0, 0s});
             for (const ServedImage& i : many(100, {0.2s, true, 4 << 20, 4, 10ms}))
                 images.push_back(i);
             return images;
         }(),
         90, 100},
    };
    for (const Case& c : cases)
    {
        const auto [took, served] = ServeImages(c.images);
        EXPECT_LE(took, c.longest) << c.what;
        EXPECT_EQ(served, c.served) << c.what;
    }
}
