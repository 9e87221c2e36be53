/*
 * Tests LoadProgress, which places the progress of four load phases on one scale from 0 to 1 and
 * sends only values that grow. Library(f) takes the library's own progress: the first half of f
 * covers Reading and the second half covers PostProcessing. Report(phase, fraction) positions a
 * fraction within the given phase. The local helpers Start, End and Within compute the expected
 * values from the same phase bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FileHandlers/Worker/LoadProgress.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;

namespace
{
    using Phase = LoadProgress::Phase;

    float Start(Phase p) { return LoadProgress::Start(p); }
    float End(Phase p) { return LoadProgress::End(p); }
    // Within(p, 0.5f) is the midpoint of p's range.
    float Within(Phase p, float fraction) { return Start(p) + fraction * (End(p) - Start(p)); }
}

TEST(LoadProgress, PhasesShareTheWholeRangeInTheirOrder)
{
    EXPECT_EQ(Start(Phase::Reading), 0);
    EXPECT_EQ(End(Phase::Writing), 1);
    for (Phase p : {Phase::Reading, Phase::PostProcessing, Phase::Joining, Phase::Writing})
        EXPECT_LT(Start(p), End(p));
    // The phases touch end to end, so the scale has no gaps.
    EXPECT_EQ(End(Phase::Reading), Start(Phase::PostProcessing));
    EXPECT_EQ(End(Phase::PostProcessing), Start(Phase::Joining));
    EXPECT_EQ(End(Phase::Joining), Start(Phase::Writing));
}

// What a load reports, call by call, and what goes out of it.
TEST(LoadProgress, SendsOnlyGrowthOnOneScaleForAllPhases)
{
    const float nan = std::nanf("");
    // Three tenths of the least step that goes out, as a fraction of writing.
    const float step = 0.3f * LoadProgress::MinStep / (End(Phase::Writing) - Start(Phase::Writing));
    struct Case
    {
        const char* what;
        std::function<void(LoadProgress&)> calls;
        std::vector<float> sent;
    } cases[] = {
        {"the library's halves are reading and post-processing",
         [](LoadProgress& p) {
             // Library(0.25) lands halfway through Reading, and Library(0.75) lands halfway
             // through PostProcessing.
             p.Library(0);
             p.Library(0.25f);
             p.Library(0.5f);
             p.Library(0.75f);
             p.Library(1);
         },
         {0, Within(Phase::Reading, 0.5f), End(Phase::Reading), Within(Phase::PostProcessing, 0.5f), End(Phase::PostProcessing)}},
        {"the library starting again at its middle while joining is left out",
         [](LoadProgress& p) {
             p.Library(1);
             p.Report(Phase::Joining, 0.5f);
             // This maps to End(Reading), and Library(0.9) maps to 0.8 of PostProcessing. Both are
             // below End(PostProcessing), which has already gone out, so both are dropped.
             p.Library(0.5f);
             p.Library(0.9f);
             p.Report(Phase::Joining, 1);
         },
         {End(Phase::PostProcessing), Within(Phase::Joining, 0.5f), End(Phase::Joining)}},
        {"a late report of an earlier phase is dropped",
         [](LoadProgress& p) {
             p.Report(Phase::Writing, 0.25f);
             // Both values lie below the earlier Writing value.
             p.Report(Phase::Joining, 0.9f);
             p.Report(Phase::Reading, 1);
         },
         {Within(Phase::Writing, 0.25f)}},
        {"a phase may be skipped",
         [](LoadProgress& p) {
             // 0.4 of the library's range is 0.8 of Reading.
             p.Library(0.4f);
             p.Report(Phase::Writing, 1);
         },
         {Within(Phase::Reading, 0.8f), 1}},
        {"nothing lower, equal or not a number goes out; fractions past the ends are the ends",
         [nan](LoadProgress& p) {
             p.Report(Phase::Joining, 0.5f);
             p.Report(Phase::Joining, 0.25f);
             p.Report(Phase::Joining, 0.5f);
             p.Report(Phase::Joining, nan);
             p.Library(nan);
             // 1.5 is clamped to End(Joining). Writing at -1 then clamps to Start(Writing), which
             // equals End(Joining) and so does not go out.
             p.Report(Phase::Joining, 1.5f);
             p.Report(Phase::Writing, -1);
         },
         {Within(Phase::Joining, 0.5f), End(Phase::Joining)}},
        {"tiny steps are held back until they add up; a phase's end always goes out",
         [step](LoadProgress& p) {
             for (int i = 0; i <= 5; i++)
                 p.Report(Phase::Writing, i * step);
             p.Report(Phase::Writing, 1 - step / 2);
             // 1 is only 0.15 MinStep above the last value sent, but as Writing's end it still
             // goes out.
             p.Report(Phase::Writing, 1);
         },
         {Start(Phase::Writing), Within(Phase::Writing, 4 * step), Within(Phase::Writing, 1 - step / 2), 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<float> sent;
        std::vector<String> texts;
        const ProgressFunction send = [&](float v, const String& text) {
            sent.push_back(v);
            texts.push_back(text);
        };
        LoadProgress progress(send);
        c.calls(progress);
        ASSERT_EQ(sent.size(), c.sent.size()) << c.what;
        for (size_t i = 0; i < sent.size(); i++)
            EXPECT_FLOAT_EQ(sent[i], c.sent[i]) << c.what << ", value " << i;
        for (const String& text : texts)
            EXPECT_TRUE(text.IsEmpty()) << c.what;
    }

    // Braces stop this from being read as a function declaration. With an empty ProgressFunction,
    // both calls must run without failing.
    LoadProgress silent{ProgressFunction()};
    silent.Library(0.5f);
    silent.Report(Phase::Writing, 1);
}
