// The editor's pure rules: window sizes, number formats, the telemetry line
// and the gain entry's text, as tables of cases.

#include "EditorSizing.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <map>

namespace
{
using namespace ostrel::sizing;
using namespace ostrel::bridge;

//==============================================================================
// Window sizes

TEST (Sizing, HeightFollowsTheWidthAtTheCanvasAspect)
{
    // Heights are the width times 855 / 1093, rounded to the nearest pixel. 1150 gives 899.59 and
    // so 900, where truncation would give 899; 546 gives 427.1 and so 427. 3279 is three times the
    // design width and gives exactly 2565.
    const std::pair<int, int> cases[] = { { 546, 427 }, { 1093, 855 }, { 1150, 900 }, { 1400, 1095 }, { 3279, 2565 } };

    for (const auto& [width, height] : cases)
        EXPECT_EQ (heightForWidth (width), height) << "width " << width;
}

TEST (Sizing, MaximumWidthFollowsTheUsableScreenHeight)
{
    struct Case
    {
        int userAreaHeight;
        int maximumWidth;
    };
    // The usable height is nine tenths of the screen area's height, and the width is rounded down
    // so that the window still fits. 1000 leaves 900, and 900 * 1093 / 855 is 1150.5, so 1150.
    // 10000 would allow over 11000 and meets the upper bound instead.
    const Case cases[] = {
        { 1000, 1150 },  // floor (900 * 1093 / 855)
        { 1440, 1656 },  // floor (1296 * 1093 / 855)
        { 950, 1093 },   // a usable height of 950 fits the design size exactly
        { 400, 546 },    // 427 high gives 545, raised to the minimum
        { 0, 546 },
        { 10000, 3279 }, // never more than three times the design width
    };

    for (const auto& c : cases)
        EXPECT_EQ (maximumWidthForUserAreaHeight (c.userAreaHeight), c.maximumWidth) << "height " << c.userAreaHeight;
}

TEST (Sizing, ClampWidthKeepsTheMinimumWhateverTheMaximum)
{
    // Both sides of the minimum are pinned: 545 is raised and 546 passes unchanged. In the last
    // call the maximum equals the minimum, so 546 is the only width left, also for a negative
    // request.
    EXPECT_EQ (clampWidth (300, 1150), 546);
    EXPECT_EQ (clampWidth (545, 1150), 546);
    EXPECT_EQ (clampWidth (546, 1150), 546);
    EXPECT_EQ (clampWidth (2000, 1150), 1150);
    EXPECT_EQ (clampWidth (-7, 546), 546);
}

TEST (Sizing, InitialSizeComesFromSettingsThenStateThenScreen)
{
    using Area = InitialSizeSources::UserArea;

    struct Case
    {
        // The sources are, in order, the stored width and height, a flag that is false in the rows
        // without a state width, the state's width, and the screen area, which may be absent. The
        // maximum width is an argument of its own and is not worked out from the area here.
        const char* what;
        InitialSizeSources sources;
        int maximumWidth;
        Size expected;
    };

    // A stored size counts only if both numbers are positive, and then only its width matters:
    // 2000 x 10 becomes 1150 wide, and the height follows as 900. With no size at all the height
    // comes first: 70 % of 1080 is 756, which gives a width of 966. On the 1000 x 1400 area, 70 %
    // is 980, held to 855; the 1093 that goes with it exceeds 90 % of the width, so 900 wins and
    // gives 704.
    const Case cases[] = {
        { "fresh instance: the state's 1093", { 0, 0, true, 1093, Area { 1920, 1080 } }, 1093, { 1093, 855 } },
        { "fresh instance on a small screen", { 0, 0, true, 1093, Area { 1280, 800 } }, 920, { 920, 720 } },
        { "stored 2000 x 10 on a 1000 px screen", { 2000, 10, true, 1093, Area { 1600, 1000 } }, 1150, { 1150, 900 } },
        { "stored size wins over the state", { 1400, 1095, true, 800, Area { 2560, 1440 } }, 1656, { 1400, 1095 } },
        { "stored width without height: state used", { 800, 0, true, 1200, Area { 2560, 1440 } }, 1656, { 1200, 939 } },
        { "stored width 300", { 300, 300, true, 1093, Area { 1920, 1080 } }, 1093, { 546, 427 } },
        { "state width 300", { 0, 0, true, 300, Area { 1920, 1080 } }, 1093, { 546, 427 } },
        { "negative stored size is unusable", { -5, 900, true, 1000, Area { 1920, 1080 } }, 1093, { 1000, 782 } },
        { "no size anywhere: 70 % of 1080", { 0, 0, false, 0, Area { 1920, 1080 } }, 1093, { 966, 756 } },
        { "no size anywhere: 90 % of a narrow width", { 0, 0, false, 0, Area { 1000, 1400 } }, 1093, { 900, 704 } },
        { "no size anywhere: at least 550 high", { 0, 0, false, 0, Area { 800, 600 } }, 546, { 703, 550 } },
        { "no size anywhere: at most 855 high", { 0, 0, false, 0, Area { 3840, 2160 } }, 2478, { 1093, 855 } },
        { "no size anywhere: shrunk to a tiny screen", { 0, 0, false, 0, Area { 640, 400 } }, 546, { 546, 427 } },
        { "no size and no display", { 0, 0, false, 0, std::nullopt }, 3279, { 1093, 855 } },
    };

    for (const auto& c : cases)
    {
        const auto size = chooseInitialSize (c.sources, c.maximumWidth);
        EXPECT_EQ (size.width, c.expected.width) << c.what;
        EXPECT_EQ (size.height, c.expected.height) << c.what;
    }
}

//==============================================================================
// Numbers sent to the page

TEST (Formatting, OneDecimalMatchesPrintfInTheCLocale)
{
    // The near-ties pin correct rounding of the binary value: 0.25 is an exact tie and goes to the
    // even digit, 0.35 is stored slightly below the tie and gives 0.3, and 0.05 slightly above it
    // and gives 0.1. A negative value that rounds to zero keeps its sign. Rounding by multiplying
    // by ten and adding a half would fail some of these.
    const std::pair<double, const char*> cases[] = {
        { -100.0, "-100.0" }, { -18.3, "-18.3" }, { 0.0, "0.0" }, { 12.5, "12.5" }, { -0.0, "-0.0" },
        { -0.04, "-0.0" },    { 0.05, "0.1" },    { 0.25, "0.2" }, { 0.35, "0.3" }, { 24.0, "24.0" },
        { (double) 12.3f, "12.3" }, { (double) -3.2f, "-3.2" }, { 1.0e6, "1000000.0" }, { 2.5e-7, "0.0" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatOneDecimal (value), juce::String (text)) << value;

    // And against the C library itself, over a sweep of values.
    ASSERT_STREQ (std::setlocale (LC_NUMERIC, nullptr), "C");
    // The fixed seed repeats the same values in each run, so a failure can be reproduced.
    juce::Random random (1234);
    for (int i = 0; i < 20000; ++i)
    {
        // Values lie between -125 and 125. The trip through float gives doubles that hold a
        // float's exact value, as the plug-in's float levels and gains do when they are widened.
        const auto value = (double) (float) ((random.nextDouble() - 0.5) * 250.0);
        char expected[64];
        std::snprintf (expected, sizeof (expected), "%.1f", value);
        // An assertion rather than an expectation: the first mismatch ends the sweep instead of
        // reporting up to 20000 of them.
        ASSERT_EQ (formatOneDecimal (value), juce::String (expected)) << value;
    }
}

// A C++ locale that writes a decimal comma and groups thousands.
struct CommaPunctuation final : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one byte of value 3, not the digit: groups of three digits. A stream under
    // this locale would write -1234.5 as -1.234,5, so that value catches both the comma and the
    // grouping.
    std::string do_grouping() const override { return "\3"; }
};

// Replaces the process-wide C++ locale for a scope. The global locale is shared by all later tests
// in the program, so it has to be put back also when an assertion leaves the test early.
class ScopedGlobalLocale
{
public:
    // std::locale::global returns the locale it replaces, so one call both installs the new one
    // and saves the old. For a locale with a name it also sets the C library's locale.
    explicit ScopedGlobalLocale (const std::locale& l) : previous (std::locale::global (l)) {}
    ~ScopedGlobalLocale() { std::locale::global (previous); }

private:
    std::locale previous;
};

TEST (Formatting, DecimalPointSurvivesAHostThatSwitchesTheCppLocale)
{
    // The new locale takes ownership of the facet through its reference count, so nothing here
    // deletes it. A locale combined this way has no name, unlike the one in the German test below,
    // which is built from its name.
    const ScopedGlobalLocale comma (std::locale (std::locale::classic(), new CommaPunctuation));

    EXPECT_EQ (formatOneDecimal (12.5), "12.5");
    EXPECT_EQ (formatOneDecimal (-1234.5), "-1234.5");
    EXPECT_EQ (formatGainEntryText (3.5f), "+3.5");
    EXPECT_EQ (makeGainInputResultCall (-6.0f), "onNativeGainInputResult(-6.0)");

    // The block is 10 ms old at the time of the call, so the level is shown and not replaced by
    // silence. Only the start of the call is compared: a decimal comma in the first value would
    // already break it.
    TelemetrySnapshot t;
    t.lastBlockMs = 1000;
    t.processingIdle = false;
    t.rmsDb = -21.4f;
    EXPECT_TRUE (makeUpdateDspCall (t, 1010).startsWith ("updateDsp({rms:-21.4,peak:-100.0,"));
}

// de_DE.UTF-8 compiled from the system's locale sources into a private folder.
bool makeGermanLocale (const juce::File& folder)
{
    if (! juce::File ("/usr/share/i18n/locales/de_DE").existsAsFile())
        return false;

    // The folder must bear the locale's name, because the C library looks for a folder of that
    // name under LOCPATH.
    const auto target = folder.getChildFile ("de_DE.UTF-8");
    const auto command = "localedef -i de_DE -f UTF-8 '" + target.getFullPathName() + "' >/dev/null 2>&1";
    std::system (command.toRawUTF8());
    // Success is judged by the compiled number category being there, not by the command's exit
    // status, which is not looked at. Without that file the test is skipped.
    return target.getChildFile ("LC_NUMERIC").existsAsFile();
}

TEST (Formatting, DecimalPointSurvivesAGermanCLocale)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());

    if (! makeGermanLocale (folder.getFile()))
        GTEST_SKIP() << "the system has no locale sources (Debian package locales) to build de_DE.UTF-8 from";

    // LOCPATH must be set before setlocale, which reads it when it loads the locale.
    setenv ("LOCPATH", folder.getFile().getFullPathName().toRawUTF8(), 1);
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr);
    const ScopedGlobalLocale german (std::locale ("de_DE.UTF-8"));

    // A control: plain snprintf must write a comma here. If it did not, the expectations below
    // would pass without having tested anything.
    char check[32];
    std::snprintf (check, sizeof (check), "%.1f", 12.5);
    EXPECT_STREQ (check, "12,5") << "the German locale is not in effect";

    EXPECT_EQ (formatOneDecimal (12.5), "12.5");
    EXPECT_EQ (formatOneDecimal (-1234.5), "-1234.5");
    EXPECT_EQ (formatGainEntryText (-0.04f), "-0.0");
    // The comma ends the number even where the locale makes it the decimal separator; strtod under
    // this locale would read 12.5.
    EXPECT_EQ (parseGainEntryText ("12,5"), 12.0f);

    // The C locale is process-wide, and the sweep above asserts that it is "C", so it is put back
    // before the folder with the compiled locale goes.
    std::setlocale (LC_ALL, "C");
    unsetenv ("LOCPATH");
    folder.getFile().deleteRecursively();
}

//==============================================================================
// The telemetry line

// "updateDsp({k:v,...});" -> key -> value text, keys in the order they came.
std::vector<std::pair<juce::String, juce::String>> fieldsOf (const juce::String& call)
{
    // Expectations, not assertions: gtest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE (call.startsWith ("updateDsp({")) << call;
    EXPECT_TRUE (call.endsWith ("});")) << call;

    std::vector<std::pair<juce::String, juce::String>> fields;
    const auto body = call.fromFirstOccurrenceOf ("({", false, false).upToLastOccurrenceOf ("})", false, false);
    // Splitting at commas works because no value contains one. A value written with a decimal
    // comma would fall apart into two fields and show up as a wrong key.
    for (const auto& item : juce::StringArray::fromTokens (body, ",", ""))
        fields.emplace_back (item.upToFirstOccurrenceOf (":", false, false), item.fromFirstOccurrenceOf (":", false, false));
    return fields;
}

// For lookups by name, where order does not matter. Reading a key that is absent through
// operator[] yields an empty string, so a field left out of the call fails its comparison. Of two
// fields with the same key the later one wins; the test of the order uses fieldsOf, which keeps
// both.
std::map<juce::String, juce::String> fieldMap (const juce::String& call)
{
    std::map<juce::String, juce::String> m;
    for (const auto& [k, v] : fieldsOf (call))
        m[k] = v;
    return m;
}

// A snapshot with a block at the given time and processing not idle. A time of 0 stands for no
// block at all, so freshBlock (0) is how the cases below get a stale snapshot.
TelemetrySnapshot freshBlock (std::uint32_t lastBlockMs)
{
    TelemetrySnapshot t;
    t.lastBlockMs = lastBlockMs;
    t.processingIdle = false;
    return t;
}

TEST (Telemetry, TheDocumentedExampleToTheCharacter)
{
    // The block is 20 ms old when the call is made. Automatic mode is on, so the gain field
    // carries the applied 3.5 and not the parameter's 0.0, and the peak is the output peak less
    // that gain: -6.3 - 3.5 = -9.8.
    auto t = freshBlock (50000);
    t.rmsDb = -21.4f;
    t.outputPeakDb = -6.3f; // an input peak of -9.8 dBFS with 3.5 dB of gain
    t.vuDb = -22.0f;
    t.gainDb = 3.5f;
    t.maxPeakDb = -6.2f;
    t.led = 2;
    t.paramGainDb = 0.0f;
    t.autoValue = 1.0f;
    t.hostPlaying = true;
    t.autoRmsDb = -21.5f;
    t.firstShow = true;
    t.firstLaunch = false;
    t.bypassValue = 0.0f;
    t.autoStopArmed = false;
    t.handoverGainDb = 9.9f; // not shown while a fresh block has its own gain

    EXPECT_EQ (makeUpdateDspCall (t, 50020),
               "updateDsp({rms:-21.4,peak:-9.8,vu:-22.0,gain:3.5,maxPeak:-6.2,led:2,paramGain:0.0,auto:1,active:1,"
               "playing:1,autoRms:-21.5,firstShow:1,firstLaunch:0,bypass:0,autoStopArmed:0});");
}

TEST (Telemetry, FieldsComeInTheirFixedOrder)
{
    const juce::StringArray expected { "rms", "peak", "vu", "gain", "maxPeak", "led", "paramGain", "auto", "active",
                                       "playing", "autoRms", "firstShow", "firstLaunch", "bypass", "autoStopArmed" };
    juce::StringArray keys;
    // A default snapshot must yield the full set of fields too. The lists are compared in order,
    // so a missing, added or swapped key fails.
    for (const auto& [k, v] : fieldsOf (makeUpdateDspCall (TelemetrySnapshot {}, 1)))
        keys.add (k);
    EXPECT_EQ (keys, expected);
}

TEST (Telemetry, LevelsFallToSilenceWhenBlocksStopComing)
{
    struct Case
    {
        const char* what;
        std::uint32_t lastBlockMs;
        std::uint32_t nowMs;
        bool idle;
        bool stale;
    };
    // Age is the unsigned difference of the two times, and 150 ms is the first stale age. The
    // subtraction stays right across a wrap of the counter: 0x10 - 0xfffffff0 is 0x20, 32 ms and
    // fresh; 0x100 - 0xffffff00 is 0x200, 512 ms and stale. A last block time of 0 is stale even
    // though only 10 ms seem to have passed.
    const Case cases[] = {
        { "no block yet", 0, 10, false, true },
        { "a block 149 ms ago", 10000, 10149, false, false },
        { "a block 150 ms ago", 10000, 10150, false, true },
        { "a block just now", 10000, 10000, false, false },
        { "processing reported idle", 10000, 10001, true, true },
        { "counter wrapped since the block", 0xfffffff0u, 0x00000010u, false, false },
        { "counter wrapped long ago", 0xffffff00u, 0x00000100u, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isStale (c.lastBlockMs, c.nowMs, c.idle), c.stale);

        // The same row goes through the whole call, so the fields must agree with isStale. The
        // gain keeps its default here, and the peak comes out equal to the output peak.
        TelemetrySnapshot t;
        t.lastBlockMs = c.lastBlockMs;
        t.processingIdle = c.idle;
        t.rmsDb = -20.0f;
        t.outputPeakDb = -10.0f;
        t.vuDb = -21.0f;
        t.maxPeakDb = -6.2f;
        t.led = 4;
        t.autoRmsDb = -19.5f;

        auto f = fieldMap (makeUpdateDspCall (t, c.nowMs));
        EXPECT_EQ (f["rms"], c.stale ? "-100.0" : "-20.0");
        EXPECT_EQ (f["peak"], c.stale ? "-100.0" : "-10.0");
        EXPECT_EQ (f["vu"], c.stale ? "-100.0" : "-21.0");
        EXPECT_EQ (f["active"], c.stale ? "0" : "1");
        // Kept whatever the age.
        EXPECT_EQ (f["maxPeak"], "-6.2");
        EXPECT_EQ (f["led"], "4");
        EXPECT_EQ (f["autoRms"], "-19.5");
    }
}

TEST (Telemetry, GainShownDependsOnModeAndFreshness)
{
    struct Case
    {
        const char* what;
        float autoValue;
        bool fresh;
        const char* gain;
    };
    const Case cases[] = {
        { "manual, fresh: the parameter", 0.0f, true, "-6.0" },
        { "manual, stale: the parameter", 0.0f, false, "-6.0" },
        { "auto, fresh: the applied gain", 1.0f, true, "3.5" },
        { "auto, stale: the gain to hand over", 1.0f, false, "7.2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Called at 5010, this is a block 10 ms old or none at all. The three gains differ, so the
        // text shows which one was picked.
        auto t = freshBlock (c.fresh ? 5000 : 0);
        t.autoValue = c.autoValue;
        t.paramGainDb = -6.0f;
        t.gainDb = 3.5f;
        t.handoverGainDb = 7.2f;

        auto f = fieldMap (makeUpdateDspCall (t, 5010));
        EXPECT_EQ (f["gain"], c.gain);
        EXPECT_EQ (f["paramGain"], "-6.0");
        EXPECT_EQ (f["auto"], c.autoValue >= 0.5f ? "1" : "0");
    }
}

TEST (Telemetry, FlagsAreDigits)
{
    // Runs through all 32 combinations of the five flags, one bit each, so a flag that is swapped
    // with or depends on another fails in some of them.
    for (int bits = 0; bits < 32; ++bits)
    {
        auto t = freshBlock (100);
        t.hostPlaying = (bits & 1) != 0;
        t.firstShow = (bits & 2) != 0;
        t.firstLaunch = (bits & 4) != 0;
        t.bypassValue = (bits & 8) != 0 ? 1.0f : 0.0f;
        t.autoStopArmed = (bits & 16) != 0;

        auto f = fieldMap (makeUpdateDspCall (t, 100));
        EXPECT_EQ (f["playing"], (bits & 1) ? "1" : "0");
        EXPECT_EQ (f["firstShow"], (bits & 2) ? "1" : "0");
        EXPECT_EQ (f["firstLaunch"], (bits & 4) ? "1" : "0");
        EXPECT_EQ (f["bypass"], (bits & 8) ? "1" : "0");
        EXPECT_EQ (f["autoStopArmed"], (bits & 16) ? "1" : "0");
    }
}

TEST (Telemetry, NeverCarriesNanOrInfinity)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const auto value : bad)
    {
        for (const auto automatic : { 0.0f, 1.0f })
        {
            for (const auto fresh : { true, false })
            {
                auto t = freshBlock (fresh ? 700 : 0);
                t.autoValue = automatic;
                // All levels and both automatic gains are bad at once. The peak is a difference of
                // two of them, and infinity less infinity is NaN, so that result has to be caught
                // too.
                t.rmsDb = t.outputPeakDb = t.vuDb = t.gainDb = t.maxPeakDb = t.autoRmsDb = t.handoverGainDb = value;
                // The parameter's gain stays finite because it is what the gain field falls back
                // to.
                t.paramGainDb = -4.5f;

                const auto call = makeUpdateDspCall (t, 710);
                SCOPED_TRACE (call);
                // The search covers the whole text, names included: a new field whose name
                // contains "nan" or "inf" would fail here without any bad value.
                EXPECT_FALSE (call.containsIgnoreCase ("nan"));
                EXPECT_FALSE (call.containsIgnoreCase ("inf"));

                // Levels read as silence, the gain as the parameter's.
                auto f = fieldMap (call);
                for (const auto* key : { "rms", "peak", "vu", "maxPeak", "autoRms" })
                    EXPECT_EQ (f[key], "-100.0") << key;
                EXPECT_EQ (f["gain"], "-4.5");
                EXPECT_EQ (f["paramGain"], "-4.5");
            }
        }
    }
}

TEST (Telemetry, UnchangedCallsAreLeftOutOnlyWhenQuietAndSettled)
{
    // One gate through a sequence of ticks: the call's text (A or B), whether
    // the editor is quiet, page activity before the tick, and the verdict.
    struct Tick
    {
        const char* what;
        std::uint32_t nowMs;
        const char* call;
        bool quiet;
        bool pageActivity;
        bool sent;
    };
    // The rows share one gate and depend on each other, so a row added or moved changes the
    // verdicts after it. The hold lasts 1000 ms from the last change or page event: from 100, a
    // call at 1099 still goes out and one at 1100 does not. A call sent because the editor is not
    // quiet starts no new hold, as 5066 after 5033 shows. Across the wrap, 0x100 is 272 ms after
    // 0xfffffff0, and 0x3e0 is 1008 ms after it.
    const Tick ticks[] = {
        { "the first call", 100, "A", true, false, true },
        { "unchanged, within the hold", 133, "A", true, false, true },
        { "unchanged, last tick of the hold", 1099, "A", true, false, true },
        { "unchanged, hold passed", 1100, "A", true, false, false },
        { "unchanged, later", 5000, "A", true, false, false },
        { "unchanged, audio or transport running", 5033, "A", false, false, true },
        { "unchanged, quiet again", 5066, "A", true, false, false },
        { "the page sent an event", 5100, "A", true, true, true },
        { "unchanged, within the new hold", 6099, "A", true, false, true },
        { "unchanged, new hold passed", 6100, "A", true, false, false },
        { "changed", 7000, "B", true, false, true },
        { "changed back", 7033, "A", true, false, true },
        { "unchanged after the change back", 7500, "A", true, false, true },
        { "hold passed again", 8033, "A", true, false, false },
        { "the counter wrapped: the page loads", 0xfffffff0u, "A", true, true, true },
        { "within the hold across the wrap", 0x00000100u, "A", true, false, true },
        { "hold passed across the wrap", 0x000003e0u, "A", true, false, false },
    };

    TelemetryGate gate;

    for (const auto& t : ticks)
    {
        SCOPED_TRACE (t.what);

        // Page activity is reported before the question, so it restarts the hold in time for the
        // same tick's call.
        if (t.pageActivity)
            gate.pageActive (t.nowMs);

        EXPECT_EQ (gate.shouldSend (t.call, t.quiet, t.nowMs), t.sent);
    }
}

TEST (Telemetry, QuietOnlyWithoutAudioTransportAndFirstLaunch)
{
    // While the transport plays the page averages and times levels by the
    // calls, and during the first launch it runs the intro and setup on them:
    // then every call counts, also a steady tone's unchanged ones.
    struct Case
    {
        const char* what;
        std::uint32_t lastBlockMs;
        bool idle;
        bool playing;
        bool firstLaunch;
        bool quiet;
    };
    // Quiet needs all three: no fresh audio, a stopped transport and no first launch. Audio counts
    // as gone by the same rule as the levels: at 5000 a block from 4850 is exactly 150 ms old, and
    // one from 4990 counts unless processing is idle.
    const Case cases[] = {
        { "no block yet, stopped", 0, false, false, false, true },
        { "blocks stopped 150 ms ago", 4850, false, false, false, true },
        { "processing reported idle", 4990, true, false, false, true },
        { "audio running, transport stopped", 4990, false, false, false, false },
        { "transport playing, no audio", 0, false, true, false, false },
        { "audio and transport running", 4990, false, true, false, false },
        { "first launch, no audio", 0, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto t = freshBlock (c.lastBlockMs);
        t.processingIdle = c.idle;
        t.hostPlaying = c.playing;
        t.firstLaunch = c.firstLaunch;
        EXPECT_EQ (isQuiet (t, 5000), c.quiet);
    }
}

//==============================================================================
// The gain entry's text

TEST (GainEntryText, OpensWithOneDecimalAndAPlusSignFromZeroUp)
{
    // The plus sign depends on the value before rounding: -0.04 is below zero and stays "-0.0",
    // while negative zero compares equal to zero and reads "+0.0". formatOneDecimal alone would
    // give "-0.0" for both.
    const std::pair<float, const char*> cases[] = {
        { 3.5f, "+3.5" }, { 0.0f, "+0.0" }, { -0.0f, "+0.0" }, { -0.04f, "-0.0" }, { -6.0f, "-6.0" },
        { 24.0f, "+24.0" }, { -24.0f, "-24.0" }, { 0.05f, "+0.1" }, { 12.3f, "+12.3" },
    };

    for (const auto& [gain, text] : cases)
        EXPECT_EQ (formatGainEntryText (gain), juce::String (text)) << gain;
}

TEST (GainEntryText, TypedTextReadsAsItsLeadingNumberWithinTheGainRange)
{
    // Leading spaces are skipped and reading stops at the first character that cannot continue the
    // number, so "12,5" is 12 and "dB -6", which starts with none, is 0. Exponents count. The
    // result is held to -24..24: infinity and the overflowing 1e999 end at the limit, while NaN,
    // which no limit would catch by comparison, becomes 0. Nothing is rounded to a decimal: -0.04
    // stays as typed.
    const std::pair<const char*, float> cases[] = {
        { "-6", -6.0f },      { "+3.5", 3.5f },   { "  7.25", 7.25f }, { "12,5", 12.0f },  { "99", 24.0f },
        { "-99", -24.0f },    { "garbage", 0.0f }, { "", 0.0f },        { "3.5 dB", 3.5f }, { "1e1", 10.0f },
        { "-0.04", -0.04f },  { "nan", 0.0f },    { "inf", 24.0f },    { "-inf", -24.0f }, { "1e999", 24.0f },
        { "dB -6", 0.0f },
    };

    for (const auto& [text, gain] : cases)
        EXPECT_FLOAT_EQ (parseGainEntryText (text), gain) << "\"" << text << "\"";
}

TEST (GainEntryText, ResultCallForThePage)
{
    // Unlike the entry's text, a positive number gets no plus sign here, and whole numbers keep
    // their decimal.
    EXPECT_EQ (makeGainInputResultCall (-3.5f), "onNativeGainInputResult(-3.5)");
    EXPECT_EQ (makeGainInputResultCall (24.0f), "onNativeGainInputResult(24.0)");
    EXPECT_EQ (makeGainInputResultCall (12.0f), "onNativeGainInputResult(12.0)");
    EXPECT_EQ (makeGainInputResultCall (0.0f), "onNativeGainInputResult(0.0)");
}
} // namespace
