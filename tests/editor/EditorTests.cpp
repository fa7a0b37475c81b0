// The editor object with its processor, on an Xvfb screen of 1280 x 1000
// (usable height 1000, so the widest window is 1150 x 900). The page's events
// are fed to the listeners the web view would be built with, as the bridge
// delivers them: parsed JSON in a juce::var.

#include "EditorSizing.h"
#include "PluginEditor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <optional>

namespace
{
// At the design ratio of 1093 to 855, a window 900 high would be 1150.5 wide; the limit is the
// whole number below that. Tests on another screen size would need another value here.
constexpr int kMaximumWidthOnTestScreen = 1150;

// What the host hears from the parameters: every value change and gesture.
struct HostLog final : juce::AudioProcessorListener
{
    // Records names in the order the host hears them, repeats included, so a test can check both
    // the order of writes and that a value was written exactly once. JUCE notifies listeners on
    // every setValueNotifyingHost call, even when the value stays the same, so switching off what
    // is already off still adds an entry.
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        changes.add (p->getParameters()[index]->getName (64));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    juce::StringArray changes;
    int gestures = 0;
};

// Owns one processor and at most one editor, and drives the editor without a web view: openEditor
// collects the event listeners, send calls them with parsed JSON, and the tests read the results
// from the parameters, the telemetry text and the host log. Tests that need a second instance
// build it locally next to this one.
class EditorTest : public ::testing::Test
{
protected:
    // The greeting flag is static and so outlives each processor; without this reset only the
    // first test of the process could see firstShow as 1. The settings file goes before the
    // processor is made, so that no size or flag of an earlier test is there to be found.
    void SetUp() override
    {
        removeSettingsFile();
        OstrelBriskoProcessor::sessionGreetingShown = false;
        processor = std::make_unique<OstrelBriskoProcessor>();
    }

    // The editor goes first because it works on the processor by reference. The null check matters
    // because a test may call TearDown itself, after which the framework calls it again with the
    // processor already gone.
    void TearDown() override
    {
        editor = nullptr;
        if (processor != nullptr)
            processor->removeListener (&log);
        processor = nullptr;
    }

    // Reading the listeners from the browser options makes it possible to deliver page events
    // although no web view exists. A reopened editor's listeners replace the earlier ones under
    // the same ids, so send always reaches the editor opened last through here. A test that
    // reopens should set the old editor to null first, otherwise the new one is constructed while
    // the old one still lives.
    OstrelBriskoEditor& openEditor()
    {
        editor = std::make_unique<OstrelBriskoEditor> (*processor);
        const auto options = editor->createBrowserOptions();
        for (const auto& [id, listener] : options.getEventListeners())
            listeners[id.toString()] = listener;
        // Registered after the editor is built, so parameter changes during construction would not
        // be logged. JUCE ignores a listener it already has, so opening a second editor on the
        // same processor does not double the entries.
        processor->addListener (&log);
        return *editor;
    }

    // An id without a listener stops here; the map's index operator would otherwise insert an
    // empty function, and calling that throws. The fatal assertion leaves only this helper, and
    // the calling test goes on after it.
    void send (const juce::String& eventId, const juce::String& json)
    {
        ASSERT_TRUE (listeners.count (eventId) == 1) << eventId.toStdString();
        listeners[eventId] (juce::JSON::parse (json));
    }

    float gainDb() const { return processor->gainParam->get(); }
    bool isAuto() const { return processor->autoGainParam->get(); }
    bool isBypassed() const { return processor->bypassParam->get(); }

    // Stands for the host's own automation. The parameter takes a normalised value, hence the
    // conversion from decibels. The write is logged as "Gain" like any other, so tests clear the
    // log after this call when they check what an event changed.
    void setGainDirectly (float db)
    {
        processor->gainParam->setValueNotifyingHost (processor->gainParam->convertTo0to1 (db));
    }

    // Cuts the argument object out of the script call and splits it at commas, then at the first
    // colon: "rms:-20.5" becomes the key rms with the text -20.5. Values stay text, so the tests
    // also pin the number of decimals. A field that is absent reads as an empty string. Each use
    // makes a real telemetry call and so also starts a new peak interval for that editor.
    std::map<juce::String, juce::String> telemetry() const
    {
        std::map<juce::String, juce::String> fields;
        const auto call = editor->makeTelemetryCall();
        const auto body = call.fromFirstOccurrenceOf ("({", false, false).upToLastOccurrenceOf ("})", false, false);
        for (const auto& item : juce::StringArray::fromTokens (body, ",", ""))
            fields[item.upToFirstOccurrenceOf (":", false, false)] = item.fromFirstOccurrenceOf (":", false, false);
        return fields;
    }

    // Whether the settings store keeps what it is given (it reads and
    // writes the per-user file under the test's HOME).
    bool settingsArePersistent()
    {
        // The probe has a side effect: where the store works, 1234 x 965 stays in the file as the
        // last window size. A test that calls this must write its own size afterwards or expect
        // this one.
        OstrelBriskoProcessor probe;
        probe.settings.saveWindowSize (1234, 965);
        return probe.settings.loadWindowSize().width == 1234;
    }

    // The second line deletes a whole folder, not just one file. That is fine only because the
    // test program has pointed HOME at a temporary folder before any test runs.
    void removeSettingsFile()
    {
        OstrelSettings::userSettingsFile().deleteFile();
        OstrelSettings::earlierUserSettingsFile().getParentDirectory().deleteRecursively();
    }

    // Members are destroyed in reverse order, so the editor would go before the processor even
    // without TearDown. The log, declared last, would go before both, which is why TearDown takes
    // it off the processor first.
    std::unique_ptr<OstrelBriskoProcessor> processor;
    std::unique_ptr<OstrelBriskoEditor> editor;
    std::map<juce::String, juce::WebBrowserComponent::NativeEventListener> listeners;
    HostLog log;
};

//==============================================================================
// Construction and size

TEST_F (EditorTest, AFreshInstanceOpensAtTheDesignSizeWithoutAWebViewUntilOnScreen)
{
    removeSettingsFile();
    auto& e = openEditor();

    // The size must show in two places: the component's bounds and the processor's fields, which
    // are what a saved state carries. The editor writes the fields when it opens, without waiting
    // for a resize.
    EXPECT_EQ (e.getWidth(), 1093);
    EXPECT_EQ (e.getHeight(), 855);
    EXPECT_EQ (processor->editorWidth, 1093);
    EXPECT_EQ (processor->editorHeight, 855);
    EXPECT_EQ (e.getDynamicMaximumEditorWidth(), kMaximumWidthOnTestScreen);

    // Not on screen: no web view, no helper processes, nothing sent.
    EXPECT_EQ (e.getWebView(), nullptr);
    EXPECT_EQ (e.getGainInput(), nullptr); // the gain entry is made when asked for
    EXPECT_FALSE (e.getWantsKeyboardFocus());
    EXPECT_FALSE (e.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 33);
}

TEST_F (EditorTest, SizeFromTheSavedStateIsClampedToTheScreen)
{
    removeSettingsFile();

    struct Case
    {
        int stateWidth;
        int stateHeight;
        int width;
        int height;
    };
    // Only the width is taken over, and the height follows from the ratio: 800 gives 800 * 855 /
    // 1093 = 625.8, so 626, and the minimum of 546 gives 427. The height still decides whether the
    // pair is usable at all: 5 passes, 0 does not. For an unusable pair the height comes first,
    // 700, and the width is 700 * 1093 / 855 = 894.8, so 895.
    const Case cases[] = {
        { 2000, 1565, 1150, 900 }, // wider than the screen allows
        { 300, 235, 546, 427 },    // narrower than the minimum
        { 800, 5, 800, 626 },      // the saved height never counts
        { 1093, 0, 895, 700 },     // unusable: the screen decides (70 % of 1000 high)
        { -20, 855, 895, 700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stateWidth);
        editor = nullptr; // stores its size: start each case without one
        processor->removeListener (&log);
        // Has to follow the closing of the editor, which writes the file. A size left there by the
        // previous case would win over the state's size that this case sets.
        removeSettingsFile();
        processor = std::make_unique<OstrelBriskoProcessor>();
        processor->editorWidth = c.stateWidth;
        processor->editorHeight = c.stateHeight;

        auto& e = openEditor();
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_EQ (processor->editorWidth, c.width);
        EXPECT_EQ (processor->editorHeight, c.height);
    }
}

TEST_F (EditorTest, TheLastClosedWindowSizeWinsOverTheSavedState)
{
    removeSettingsFile();
    if (! settingsArePersistent())
        GTEST_SKIP() << "the settings store does not keep values yet";

    // Another instance closed its editor at 1400 wide.
    {
        // The editor is declared after its processor, so at the end of the block it is destroyed
        // first and stores its size while the processor is still alive. The direct setSize is not
        // held to the screen's limit, which is how 1400 gets into the file here.
        OstrelBriskoProcessor other;
        other.editorWidth = 1400;
        other.editorHeight = 1095;
        OstrelBriskoEditor otherEditor (other);
        otherEditor.setSize (1400, 1095);
    }

    processor = std::make_unique<OstrelBriskoProcessor>();
    // This width lies well inside the allowed range and would be used as it is if the state
    // decided. The expected 1150 can therefore only come from the stored width, cut to the screen.
    processor->editorWidth = 700;
    processor->editorHeight = 548;
    auto& e = openEditor();

    // Limited by this screen.
    EXPECT_EQ (e.getWidth(), kMaximumWidthOnTestScreen);
    EXPECT_EQ (e.getHeight(), 900);
}

TEST_F (EditorTest, ClosingTheWindowStoresItsSize)
{
    removeSettingsFile();
    if (! settingsArePersistent())
        GTEST_SKIP() << "the settings store does not keep values yet";

    processor = std::make_unique<OstrelBriskoProcessor>();
    openEditor();
    send ("uiResize", R"({"w": 1000})");
    // The destructor does the storing; the resize before it only changes the open window and the
    // processor's fields. The height is 1000 * 855 / 1093 = 782.2, so 782.
    editor = nullptr;

    OstrelBriskoProcessor reader;
    const auto stored = reader.settings.loadWindowSize();
    EXPECT_EQ (stored.width, 1000);
    EXPECT_EQ (stored.height, 782);
}

TEST_F (EditorTest, ClosingAWindowOfNoSizeStoresNothing)
{
    if (! settingsArePersistent()) // leaves 1234 x 965 in the file
        GTEST_SKIP() << "the settings store does not keep values yet";

    processor = std::make_unique<OstrelBriskoProcessor>();
    openEditor();
    // The component itself still has a proper size, so this checks that the processor's fields are
    // looked at before storing. The window opened at the stored 1234 limited to 1150, so a write
    // at closing would show up below as a width other than 1234.
    processor->editorHeight = 0; // as a loaded state with a broken size leaves it
    editor = nullptr;

    OstrelBriskoProcessor reader;
    EXPECT_EQ (reader.settings.loadWindowSize().width, 1234);
    EXPECT_EQ (reader.settings.loadWindowSize().height, 965);
}

TEST_F (EditorTest, OnlyTheFirstEditorOfTheProcessGreets)
{
    openEditor();
    EXPECT_EQ (telemetry()["firstShow"], "1");

    // The same instance again, and another instance: never first again.
    editor = nullptr;
    openEditor();
    EXPECT_EQ (telemetry()["firstShow"], "0");

    // A separate processor shows that the flag belongs to the process and not to the instance.
    // This editor is not the fixture's, so its call is read directly instead of through
    // telemetry().
    OstrelBriskoProcessor other;
    OstrelBriskoEditor otherEditor (other);
    EXPECT_TRUE (otherEditor.makeTelemetryCall().contains (",firstShow:0,"));
}

TEST_F (EditorTest, TelemetryReadsTheProcessorAndItsParameters)
{
    auto& e = openEditor();
    juce::ignoreUnused (e);
    setGainDirectly (-6.0f);

    // Before any block has run, both gain fields show the parameter's value. Later, with a block
    // time set and the processor not idle, gain follows the published value, 2.5, while paramGain
    // stays at -6.0.
    auto before = telemetry();
    EXPECT_EQ (before["rms"], "-100.0");   // no block processed yet
    EXPECT_EQ (before["active"], "0");
    EXPECT_EQ (before["gain"], "-6.0");
    EXPECT_EQ (before["paramGain"], "-6.0");
    EXPECT_EQ (before["auto"], "0");

    // These fields are normally filled while audio is processed. Writing them by hand gives each
    // one a distinct value, so a mix-up between two telemetry fields cannot go unnoticed. The
    // block time is set to the present so that the processor counts as active.
    processor->publishedRmsDb = -20.5f;
    processor->publishedPeakDb = -8.0f;
    processor->publishedVuDb = -21.0f;
    processor->publishedGainDb = 2.5f;
    processor->publishedLed = 3;
    processor->isHostPlaying = true;
    processor->autoStopArmed = true;
    processor->processingIdle = false;
    processor->lastBlockMs = juce::Time::getMillisecondCounter();
    send ("autoToggled", R"({"isAuto": true})");
    send ("bypassToggled", R"({"bypass": true})");

    auto after = telemetry();
    EXPECT_EQ (after["rms"], "-20.5");
    EXPECT_EQ (after["peak"], "-8.0");
    EXPECT_EQ (after["vu"], "-21.0");
    EXPECT_EQ (after["gain"], "2.5");
    EXPECT_EQ (after["paramGain"], "-6.0");
    EXPECT_EQ (after["led"], "3");
    EXPECT_EQ (after["auto"], "1");
    EXPECT_EQ (after["active"], "1");
    EXPECT_EQ (after["playing"], "1");
    EXPECT_EQ (after["bypass"], "1");
    EXPECT_EQ (after["autoStopArmed"], "1");
}

//==============================================================================
// The clip lamp's reading: every block between two telemetry calls

// The output peak as the page reads it from a telemetry line: peak + gain.
double outputPeakOf (const juce::String& call)
{
    // The leading comma makes the search match a whole key and not the tail of a longer one. A
    // field that is missing would read as 0, because that is what JUCE's number parsing gives for
    // empty text.
    const auto field = [&call] (const char* key)
    {
        return call.fromFirstOccurrenceOf ("," + juce::String (key) + ":", false, false)
                   .upToFirstOccurrenceOf (",", false, false)
                   .getDoubleValue();
    };
    return call.fromFirstOccurrenceOf ("peak:", false, false).upToFirstOccurrenceOf (",", false, false).getDoubleValue()
         + field ("gain");
}

// Adds real audio to the editor fixture. The order is prepare, then play, then a telemetry call; a
// call returns the highest output since the same editor's previous call, so the tests make one
// call up front just to start a clean interval.
class ClipIntervalTest : public EditorTest
{
protected:
    static constexpr double kSampleRate = 48000.0;

    // Must run before play and blocksPerCall: the buffer gets its length here, and blocksPerCall
    // divides by it.
    void prepare (int blockSize)
    {
        processor->prepareToPlay (kSampleRate, blockSize);
        buffer.setSize (2, blockSize);
    }

    // One block of a constant level (a sample value of that many dBFS, or
    // the given raw value) through the processor, as the host plays it.
    void play (float levelDb) { playRaw (juce::Decibels::decibelsToGain (levelDb, -200.0f)); }

    // The processor works in place and leaves its output in the buffer, so both channels are
    // filled again for every block. Otherwise a second block would be fed the first one's result,
    // with the gain applied twice.
    void playRaw (float sample)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), sample, buffer.getNumSamples());
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    // Blocks of the host's size that fall between two calls of the 33 ms timer.
    int blocksPerCall() const
    {
        // At 48 kHz, 33 ms are 1584 samples. Rounded up, that is 50 blocks of 32 samples, 25 of 64
        // and 4 of 512. A block of 4096 is longer than the whole period, 0.39 of a block, and
        // still counts as 1.
        const auto samplesPerCall = kSampleRate * OstrelBriskoEditor::kTelemetryPeriodMs / 1000.0;
        return std::max (1, (int) std::ceil (samplesPerCall / buffer.getNumSamples()));
    }

    juce::AudioBuffer<float> buffer;
};

TEST_F (ClipIntervalTest, ASingleClippingBlockReachesTheNextCallWherever)
{
    for (const auto blockSize : { 32, 64, 512, 4096 })
    {
        // Each block size starts with a fresh processor, so SetUp and TearDown run by hand inside
        // the loop, in addition to the framework's own calls around the test. The framework's
        // final TearDown then finds nothing left to release.
        SetUp();
        prepare (blockSize);
        auto& e = openEditor();
        const auto blocks = blocksPerCall();

        // Moves the clipping block through every position of the interval. A meter that published
        // only its latest block would pass for the last position and fail for all the others.
        for (int at = 0; at < blocks; ++at)
        {
            SCOPED_TRACE ("block size " + std::to_string (blockSize) + ", clip at block " + std::to_string (at) + " of "
                          + std::to_string (blocks));
            e.makeTelemetryCall(); // the previous call: a new interval starts
            for (int b = 0; b < blocks; ++b)
                play (b == at ? 1.0f : -20.0f);

            EXPECT_GE (outputPeakOf (e.makeTelemetryCall()), 0.0);
            // The next interval gets a quiet block of its own, so the reading below zero comes
            // from new audio and proves that the first call took the clip out.
            play (-20.0f);
            EXPECT_LT (outputPeakOf (e.makeTelemetryCall()), 0.0) << "the clip is shown again in the next interval";
        }
        TearDown();
    }
}

TEST_F (ClipIntervalTest, WhatCountsAsAClip)
{
    struct Case
    {
        const char* what;
        float sample;       // the odd block's sample value
        float gainDb;       // gain_db, manual mode
        bool clip;          // the page's peak + gain reaches 0.0
        const char* peak;   // the peak field, where it says more than the sum
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // The peak text has to agree with the lamp after rounding to tenths. Output below full scale
    // must not round up to it: -6.01 with +6 of gain is really -0.01, but rounding to the nearest
    // tenth would send -6.0 and the sum would reach 0.0, so -6.1 is expected. Samples that are not
    // finite add nothing, and the peak stays at the -30.0 of the blocks around them.
    const Case cases[] = {
        { "exactly full scale", 1.0f, 0.0f, true, "0.0" },
        { "-0.01 dBFS", juce::Decibels::decibelsToGain (-0.01f), 0.0f, false, "-0.1" },
        { "-0.04 dBFS", juce::Decibels::decibelsToGain (-0.04f), 0.0f, false, "-0.1" },
        { "+0.01 dBFS", juce::Decibels::decibelsToGain (0.01f), 0.0f, true, "0.0" },
        { "-6.01 dBFS with +6 dB of gain", juce::Decibels::decibelsToGain (-6.01f), 6.0f, false, "-6.1" },
        { "-6 dBFS with +6 dB of gain", juce::Decibels::decibelsToGain (-6.0f), 6.0f, true, "-6.0" },
        { "-12 dBFS with +12.3 dB of gain", juce::Decibels::decibelsToGain (-12.0f), 12.3f, true, "-12.0" },
        { "a -10 dBFS spike among -30 dBFS blocks (the crest-factor watch's peak)",
          juce::Decibels::decibelsToGain (-10.0f), 0.0f, false, "-10.0" },
        { "NaN samples", nan, 0.0f, false, "-30.0" },
        { "infinite samples", inf, 0.0f, false, "-30.0" },
        { "negative infinite samples", -inf, 0.0f, false, "-30.0" },
    };

    prepare (64);
    auto& e = openEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setGainDirectly (c.gainDb);
        // 30 blocks of 64 samples last 40 ms, longer than the glide. The input level is lowered by
        // the gain so the output stays at -30 dBFS: with +6 dB the input is -36. The call after
        // the loop drops this run-up, in which the previous case's gain was still fading.
        for (int b = 0; b < 30; ++b) // the gain glides to gain_db in 30 ms
            play (-30.0f - c.gainDb);
        e.makeTelemetryCall();

        // The odd block stands between two quiet ones, so neither the first nor the last block of
        // the interval can give the right answer by itself.
        play (-30.0f - c.gainDb);
        playRaw (c.sample);
        play (-30.0f - c.gainDb);

        const auto call = e.makeTelemetryCall();
        EXPECT_EQ (outputPeakOf (call) >= 0.0, c.clip) << call;
        EXPECT_TRUE (call.startsWith ("updateDsp({rms:")) << call;
        EXPECT_TRUE (call.contains (",peak:" + juce::String (c.peak) + ",")) << call;
    }
}

TEST_F (ClipIntervalTest, TheHighestOutputIsTakenBlockByBlockWhileTheGainMoves)
{
    // A loud block at 0 dB of gain, then quiet blocks after the gain went up
    // by 10 dB: the highest output is the loud block's -1 dBFS, not the
    // highest input peak plus the highest gain (+9 dBFS).
    prepare (512);
    auto& e = openEditor();
    setGainDirectly (0.0f);
    for (int b = 0; b < 4; ++b)
        play (-20.0f);
    e.makeTelemetryCall();

    play (-1.0f);
    // The loud block has already been processed at 0 dB when the gain changes. The four blocks
    // after it last 2048 samples, about 43 ms, enough for the 30 ms glide to arrive at +10; even
    // then -20 + 10 = -10 dBFS stays below the loud block's output.
    setGainDirectly (10.0f);
    for (int b = 0; b < 4; ++b)
        play (-20.0f);

    const auto call = e.makeTelemetryCall();
    EXPECT_NEAR (outputPeakOf (call), -1.0, 0.051) << call;
}

TEST_F (ClipIntervalTest, EveryOpenEditorSeesEveryClip)
{
    prepare (64);
    auto& first = openEditor();
    // The second editor reads the same processor at its own pace. One shared peak that is cleared
    // on reading would give the clip to whichever editor asks first and nothing to the other.
    auto second = std::make_unique<OstrelBriskoEditor> (*processor);

    play (-20.0f);
    first.makeTelemetryCall();
    second->makeTelemetryCall();

    play (2.0f);
    play (-20.0f);
    EXPECT_GE (outputPeakOf (first.makeTelemetryCall()), 0.0) << "the first editor";
    EXPECT_GE (outputPeakOf (second->makeTelemetryCall()), 0.0) << "the second editor, after the first took its interval";

    // One closes; the other goes on seeing clips, and so do editors opened
    // later, as many times as the window is reopened.
    second = nullptr;
    // Opens and closes twice as many editors as there are places for readers. If a closing editor
    // did not give its place back, the places would run out within this loop and later editors, or
    // the first one, would stop seeing clips.
    for (int reopened = 0; reopened < 2 * ostrel::PeakIntervals::kMaxReaders; ++reopened)
    {
        auto later = std::make_unique<OstrelBriskoEditor> (*processor);
        play (-20.0f);
        first.makeTelemetryCall();
        later->makeTelemetryCall();

        play (3.0f);
        play (-20.0f);
        EXPECT_GE (outputPeakOf (later->makeTelemetryCall()), 0.0) << "reopened " << reopened;
        EXPECT_GE (outputPeakOf (first.makeTelemetryCall()), 0.0) << "reopened " << reopened;
    }
}

TEST_F (ClipIntervalTest, BypassedBlocksAddNothing)
{
    prepare (64);
    auto& e = openEditor();
    play (-20.0f);
    e.makeTelemetryCall();

    // Only the +6 dBFS block falls into the bypassed stretch. The block after it is processed
    // normally, so the interval has a valid reading and the result is not merely the absence of
    // one.
    processor->bypassParam->setValueNotifyingHost (1.0f);
    play (6.0f);
    processor->bypassParam->setValueNotifyingHost (0.0f);
    play (-20.0f);

    EXPECT_LT (outputPeakOf (e.makeTelemetryCall()), 0.0);
}

//==============================================================================
// Events from the page

TEST_F (EditorTest, ListensToTheTenPageEventsInOrder)
{
    openEditor();
    const auto options = editor->createBrowserOptions();
    juce::StringArray ids;
    for (const auto& [id, listener] : options.getEventListeners())
        ids.add (id.toString());

    EXPECT_EQ (ids, juce::StringArray ({ "gainChanged", "autoToggled", "bypassToggled", "resetParams", "uiResize",
                                         "autoStopChanged", "gainInputRequested", "releaseFocusToDaw",
                                         "initialSetupCompleted", "initialSetupReset" }));

    // Events are the page's only way into the native code: native integration has to be on for
    // them, while no callable functions and no injected scripts are registered. Adding either
    // would widen what the page can do and should be a deliberate change here.
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.getNativeFunctions().empty());
    EXPECT_TRUE (options.getUserScripts().isEmpty());
    EXPECT_FALSE (options.getAllowedOrigin().has_value());
    EXPECT_FALSE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_TRUE (options.getUserAgent().isEmpty());
}

TEST_F (EditorTest, GainChangedSetsTheGainThroughTheHost)
{
    openEditor();

    // Whatever the page sends leads to a gain inside -24 to +24 dB. Numbers are limited and then
    // snapped to the grid, 12.34 to 12.3, and 1e308 is far outside what a float can hold yet must
    // come out as 24. Anything that does not convert to a number counts as 0 and is still written.
    const std::pair<const char*, float> cases[] = {
        { R"({"gainDb": -6})", -6.0f },
        { R"({"gainDb": 12.34})", 12.3f },    // the parameter's 0.1 dB grid
        { R"({"gainDb": 30})", 24.0f },
        { R"({"gainDb": -30})", -24.0f },
        { R"({"gainDb": 1e308})", 24.0f },
        { R"({"gainDb": "7.5"})", 7.5f },     // a number in a string converts
        { R"({})", 0.0f },                    // missing field reads as 0
        { R"({"gainDb": null})", 0.0f },
        { R"({"gainDb": "loud"})", 0.0f },
        { R"({"gainDb": "nan"})", 0.0f },
        { R"({"gainDb": [3]})", 0.0f },
        { R"({"gainDb": {"x": 1}})", 0.0f },
        { R"(5)", 0.0f },                     // not an object
        { R"("text")", 0.0f },
        { R"(null)", 0.0f },
    };

    for (const auto& [payload, expected] : cases)
    {
        SCOPED_TRACE (payload);
        // Starts away from 0, so a payload that should read as 0 shows a visible change and cannot
        // pass by doing nothing.
        setGainDirectly (5.0f);
        log.changes.clear();

        send ("gainChanged", payload);
        EXPECT_NEAR (gainDb(), expected, 1.0e-4f);
        EXPECT_EQ (log.changes, juce::StringArray ("Gain"));
    }

    EXPECT_EQ (log.gestures, 0);
}

TEST_F (EditorTest, AutoToggledHandsTheGainOverBeforeSwitching)
{
    openEditor();
    setGainDirectly (7.5f);
    log.changes.clear();

    send ("autoToggled", R"({"isAuto": true})");
    EXPECT_TRUE (isAuto());
    // Switching on copies the current gain into handoverGain and leaves the gain parameter alone,
    // which is why the log holds only the mode change.
    EXPECT_FLOAT_EQ (processor->handoverGain.load(), 7.5f);
    EXPECT_EQ (log.changes, juce::StringArray ("Auto Gain"));

    // Automatic mode learnt another gain; leaving it keeps that gain.
    processor->handoverGain = -3.2f;
    log.changes.clear();
    send ("autoToggled", R"({"isAuto": false})");
    EXPECT_FALSE (isAuto());
    EXPECT_NEAR (gainDb(), -3.2f, 1.0e-4f);
    // The gain must be written before the mode. In the opposite order manual mode would already be
    // active with the old gain, here 7.5 dB instead of -3.2.
    EXPECT_EQ (log.changes, juce::StringArray ({ "Gain", "Auto Gain" }));
    EXPECT_EQ (log.gestures, 0);
}

TEST_F (EditorTest, AutoToggledCases)
{
    openEditor();

    struct Case
    {
        const char* what;
        float gainBefore;
        std::vector<const char*> payloads;
        std::optional<float> handoverBetween;
        float gainAfter;
        bool autoAfter;
    };
    // Without a value in between, switching off returns what switching on had put into
    // handoverGain, as in 4.2 to 4.2. A value in between is limited first, 40 to 24, and a NaN is
    // not written at all, so the parameter keeps its -5. A payload without a usable field counts
    // as off.
    const Case cases[] = {
        { "on then off with no audio: the gain comes back", 4.2f, { R"({"isAuto":true})", R"({"isAuto":false})" }, std::nullopt, 4.2f, false },
        { "a handed-over gain beyond the range is limited", 0.0f, { R"({"isAuto":true})", R"({"isAuto":false})" }, 40.0f, 24.0f, false },
        { "missing field: off", 1.0f, { R"({"isAuto":true})", R"({})" }, std::nullopt, 1.0f, false },
        { "not an object: off", 2.0f, { R"({"isAuto":true})", R"([true])" }, std::nullopt, 2.0f, false },
        { "a handed-over gain that is not a number changes nothing", -5.0f, { R"({"isAuto":true})", R"({"isAuto":false})" },
          std::numeric_limits<float>::quiet_NaN(), -5.0f, false },
        { "on twice keeps the first gain", 6.0f, { R"({"isAuto":true})", R"({"isAuto":1})" }, std::nullopt, 6.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Has to come before the gain is set: the last case may have left automatic mode on, and
        // leaving it writes handoverGain into the gain parameter, which would overwrite this
        // case's starting value.
        send ("autoToggled", R"({"isAuto":false})");
        setGainDirectly (c.gainBefore);

        send ("autoToggled", c.payloads[0]);
        if (c.handoverBetween.has_value())
            processor->handoverGain = *c.handoverBetween;
        send ("autoToggled", c.payloads[1]);

        EXPECT_NEAR (gainDb(), c.gainAfter, 1.0e-4f);
        EXPECT_EQ (isAuto(), c.autoAfter);
    }
}

TEST_F (EditorTest, AutoToggledOffInManualModeKeepsTheGain)
{
    openEditor();

    // In manual mode handoverGain is whatever the last state load, switch-on
    // or automatic block left there; the gain set since must stay.
    struct Case
    {
        const char* what;
        float staleHandoverDb;
        float gainDb;
    };
    const Case cases[] = {
        { "a fresh instance's handover (0 dB) after the host set -6 dB", 0.0f, -6.0f },
        { "a loaded state's -6 dB after the host set -3 dB", -6.0f, -3.0f },
        { "an earlier automatic gain after the page's knob set +12 dB", 4.4f, 12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor->handoverGain = c.staleHandoverDb;
        setGainDirectly (c.gainDb);
        log.changes.clear();

        send ("autoToggled", R"({"isAuto": false})");
        EXPECT_NEAR (gainDb(), c.gainDb, 1.0e-4f);
        EXPECT_FALSE (isAuto());
        // The missing "Gain" entry is the point: an off event while the mode is already off must
        // not touch the gain parameter. With the first case, writing the hand-over would turn the
        // host's -6 dB into 0 dB.
        EXPECT_EQ (log.changes, juce::StringArray ("Auto Gain"));
    }

    // A loaded state seeds handoverGain; the host's gain after it still stands.
    juce::MemoryBlock saved;
    setGainDirectly (-6.0f);
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    setGainDirectly (-3.0f);
    send ("autoToggled", R"({"isAuto": false})");
    EXPECT_NEAR (gainDb(), -3.0f, 1.0e-4f);
}

TEST_F (EditorTest, BypassAndResetAndAutoStop)
{
    openEditor();

    // The field is converted by juce::var's own rules: nonzero numbers and the string "yes" are
    // true, a missing field is false. Neighbouring cases mostly expect opposite results, so a
    // message that is ignored does not go unnoticed.
    const std::pair<const char*, bool> bypassCases[] = {
        { R"({"bypass": true})", true }, { R"({"bypass": false})", false }, { R"({"bypass": 1})", true },
        { R"({})", false },              { R"({"bypass": "yes"})", true },  { R"({"bypass": 0})", false },
    };
    for (const auto& [payload, expected] : bypassCases)
    {
        send ("bypassToggled", payload);
        EXPECT_EQ (isBypassed(), expected) << payload;
    }

    // Reset: gain first, so automatic mode is left without a hand-over.
    setGainDirectly (9.0f);
    send ("autoToggled", R"({"isAuto": true})");
    send ("bypassToggled", R"({"bypass": true})");
    // This value must not surface. If reset left automatic mode the way autoToggled does, the gain
    // would end at 11 dB, or "Gain" would be logged a second time after the write of 0.
    processor->handoverGain = 11.0f;
    log.changes.clear();

    send ("resetParams", R"({"anything": 1})");
    EXPECT_EQ (log.changes, juce::StringArray ({ "Gain", "Auto Gain", "Bypass" }));
    EXPECT_FLOAT_EQ (gainDb(), 0.0f);
    EXPECT_FALSE (isAuto());
    EXPECT_FALSE (isBypassed());
    EXPECT_EQ (log.gestures, 0);

    const std::pair<const char*, bool> autoStopCases[] = {
        { R"({"enabled": false})", false }, { R"({"enabled": true})", true }, { R"({})", false }, { R"({"enabled": true})", true },
    };
    for (const auto& [payload, expected] : autoStopCases)
    {
        send ("autoStopChanged", payload);
        EXPECT_EQ (processor->autoStopEnabled.load(), expected) << payload;
    }
}

TEST_F (EditorTest, UiResizeTakesTheWidthAndKeepsTheAspect)
{
    auto& e = openEditor();
    // A position other than the origin shows that a resize from the page keeps the window's
    // top-left corner in place.
    e.setTopLeftPosition (30, 40);

    struct Case
    {
        const char* payload;
        int width;
        int height;
    };
    // The width is held between 546 and the screen's limit, and the height is then derived: 1000
    // gives 782. Values such as 1e300 do not fit an int, so the limit has to be applied before the
    // conversion. A missing or unreadable width counts as 0 and ends at the minimum.
    const Case cases[] = {
        { R"({"w": 1000})", 1000, 782 },
        { R"({"w": 100})", 546, 427 },
        { R"({"w": 800.9, "h": 10})", 800, 626 }, // fraction cut off, height ignored
        { R"({"w": 5000})", kMaximumWidthOnTestScreen, 900 },
        { R"({"w": 1e300})", kMaximumWidthOnTestScreen, 900 },
        { R"({"w": -1e300})", 546, 427 },
        { R"({"w": 545.99})", 546, 427 },
        { R"({})", 546, 427 },
        { R"({"w": "wide"})", 546, 427 },
        { R"({"w": "1200"})", 1150, 900 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        send ("uiResize", c.payload);
        EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (30, 40, c.width, c.height));
        EXPECT_EQ (processor->editorWidth, c.width);
        EXPECT_EQ (processor->editorHeight, c.height);
    }
}

TEST_F (EditorTest, SetupEventsSetTheFirstLaunchFlag)
{
    removeSettingsFile();
    openEditor();
    EXPECT_EQ (telemetry()["firstLaunch"], "1"); // no settings file

    send ("initialSetupCompleted", "{}");
    // Sent twice on purpose: completing the setup again must not flip the flag back.
    send ("initialSetupCompleted", "{}");
    EXPECT_EQ (telemetry()["firstLaunch"], "0");

    send ("initialSetupReset", "null");
    EXPECT_EQ (telemetry()["firstLaunch"], "1");

    // Leaves the flag in its completed state for the check below. The persistence probe then
    // writes a window size to the same settings, and that write must keep the flag.
    send ("initialSetupCompleted", "{}");
    if (! settingsArePersistent())
        GTEST_SKIP() << "the settings store does not keep values yet";

    // The next editor of a new instance starts from the stored flag.
    OstrelBriskoProcessor next;
    EXPECT_FALSE (next.settings.isFirstLaunch());
}

//==============================================================================
// Resources

TEST_F (EditorTest, ServesThePageAndItsFilesFromMemory)
{
    openEditor();
    const auto provider = editor->createBrowserOptions().getResourceProvider();
    ASSERT_TRUE (provider != nullptr);

    // The page's bytes behind a UTF-8 byte-order mark: the Linux web view
    // reads it as windows-1252 otherwise, whatever its meta charset says.
    const auto page = provider ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    const std::vector<std::byte> mark { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };
    ASSERT_EQ (page->data.size(), (size_t) BinaryData::index_htmlSize + 3);
    EXPECT_TRUE (std::equal (mark.begin(), mark.end(), page->data.begin()));
    EXPECT_EQ (std::memcmp (page->data.data() + 3, BinaryData::index_html, page->data.size() - 3), 0);

    const auto again = provider ("/index.html");
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->data, page->data);

    // Only the last part of the path is compared, so the folder in front does not matter. The part
    // itself must match exactly: letter case, query, fragment and a trailing slash all make the
    // request fail, as the next list shows.
    const auto* prefixed = "/any/folder/index.html";
    ASSERT_TRUE (provider (prefixed).has_value());

    const char* failing[] = { "/index.htm", "/INDEX.HTML", "/index.html?v=1", "/index.html/", "/favicon.ico", "",
                              "/assets/", "/assets/pirket.png", "/assets/PIRKET.png?v=1", "/assets/PIRKET.png#x",
                              "/assets/unknown.webp" };
    for (const auto* path : failing)
        EXPECT_FALSE (provider (path).has_value()) << path;

    // A failed request leaves the next one unaffected.
    EXPECT_TRUE (provider ("/").has_value());
}

TEST_F (EditorTest, ServesEveryEmbeddedAssetUnderItsMimeType)
{
    openEditor();
    const auto provider = editor->createBrowserOptions().getResourceProvider();

    const std::map<juce::String, juce::String> mimeByExtension { { "png", "image/png" },
                                                                 { "webp", "image/webp" },
                                                                 { "wav", "audio/wav" } };

    // Every file compiled in from the page's asset folder.
    int served = 0;
    // The two generated tables run in parallel: the same index gives the file's name on disk and
    // the identifier under which its bytes are looked up.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);
        if (name == "index.html")
            continue;

        int size = 0;
        const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        SCOPED_TRACE (name);

        for (const auto& path : { "/assets/" + name, "/" + name, "/x/" + name })
        {
            const auto resource = provider (path);
            ASSERT_TRUE (resource.has_value()) << path;
            // The lookup throws for an extension that is not in the map, so embedding a new kind
            // of file fails this test until its type is added above.
            EXPECT_EQ (resource->mimeType, mimeByExtension.at (name.fromLastOccurrenceOf (".", false, false)));
            ASSERT_EQ (resource->data.size(), (size_t) size);
            EXPECT_EQ (std::memcmp (resource->data.data(), bytes, (size_t) size), 0);
        }

        // Picks a spelling that is certain to differ: lower case when the name has capitals,
        // otherwise upper case. The extension guarantees at least one letter to change.
        const auto otherCase = name.toLowerCase() != name ? name.toLowerCase() : name.toUpperCase();
        EXPECT_FALSE (provider ("/assets/" + otherCase).has_value());
        EXPECT_FALSE (provider ("/assets/" + name + "?v=1").has_value());
        ++served;
    }

    std::cout << "[ info ] " << served << " assets embedded" << std::endl;
}

TEST_F (EditorTest, NamesThatEndLikeAnotherAnswerTheirOwnFile)
{
    openEditor();
    const auto provider = editor->createBrowserOptions().getResourceProvider();

    // In each pair one name is the other with something added before the extension. A loose
    // comparison could answer with the neighbour, so the content is compared and not just the
    // presence of an answer.
    const std::pair<const char*, const char*> cases[] = {
        { "/assets/PIRKET_MouthOpen_AUTO.webp", "PIRKET_MouthOpen_AUTO.webp" },
        { "/assets/PIRKET_MouthOpen.webp", "PIRKET_MouthOpen.webp" },
        { "/assets/OSTREL_Brisko_PowerSwitchOff2.png", "OSTREL_Brisko_PowerSwitchOff2.png" },
        { "/assets/OSTREL_Brisko_PowerSwitchOff.png", "OSTREL_Brisko_PowerSwitchOff.png" },
    };

    for (const auto& [path, file] : cases)
    {
        int size = 0;
        const char* bytes = nullptr;
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            if (juce::String (BinaryData::originalFilenames[i]) == file)
                bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

        // A file that is not compiled in must give no answer at all, not the similarly named one
        // that may be present.
        if (bytes == nullptr)
        {
            EXPECT_FALSE (provider (path).has_value()) << path << ": not compiled in, so not served";
            continue;
        }

        const auto resource = provider (path);
        ASSERT_TRUE (resource.has_value()) << path;
        ASSERT_EQ (resource->data.size(), (size_t) size) << path;
        EXPECT_EQ (std::memcmp (resource->data.data(), bytes, (size_t) size), 0) << path;
    }
}

//==============================================================================
// The native gain entry

TEST_F (EditorTest, GainEntryOpensOverTheKnobWithTheValueSelected)
{
    auto& e = openEditor();

    // The text always has a sign and one decimal. The sign is taken from the value before
    // rounding, so -0.04 becomes "-0.0" while a plain 0 becomes "+0.0". Values outside the range
    // are limited before they are shown, and missing or unreadable ones show as 0.
    const std::pair<const char*, const char*> texts[] = {
        { R"({"currentGain": 3.5})", "+3.5" }, { R"({"currentGain": 0})", "+0.0" },
        { R"({"currentGain": -0.04})", "-0.0" }, { R"({})", "+0.0" }, { R"({"currentGain": -6})", "-6.0" },
        { R"({"currentGain": "x"})", "+0.0" }, { R"({"currentGain": 1e308})", "+24.0" }, { R"({"currentGain": -99})", "-24.0" },
    };

    for (const auto& [payload, text] : texts)
    {
        SCOPED_TRACE (payload);
        send ("gainInputRequested", payload); // a second request replaces the text while open
        ASSERT_NE (e.getGainInput(), nullptr);
        auto& entry = *e.getGainInput();
        EXPECT_TRUE (entry.isVisible());
        EXPECT_TRUE (entry.isOnDesktop());
        EXPECT_EQ (entry.getText(), text);
        EXPECT_EQ (entry.getHighlightedRegion(), juce::Range<int> (0, entry.getText().length()));
    }

    auto& entry = *e.getGainInput();
    auto* peer = entry.getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_NE (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);
    EXPECT_EQ (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    // The entry is a borderless desktop window of its own and not a child of the editor; a native
    // web view would cover a child component drawn in the same place.
    EXPECT_EQ (entry.getParentComponent(), nullptr);

    // 80 x 40 with 24 px bold text, centred on the knob at (561, 569).
    const auto origin = e.getScreenPosition();
    // The knob's centre minus half the entry's size: 561 - 40 = 521 and 569 - 20 = 549, both
    // relative to the editor's position on screen.
    EXPECT_EQ (entry.getBounds(), juce::Rectangle<int> (origin.x + 521, origin.y + 549, 80, 40));
    EXPECT_FLOAT_EQ (entry.getFont().getHeight(), 24.0f);
    EXPECT_TRUE (entry.getFont().isBold());
    EXPECT_EQ (entry.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xd0000000));
    EXPECT_EQ (entry.findColour (juce::TextEditor::textColourId), juce::Colour (0xff00ee44));
}

TEST_F (EditorTest, GainEntryFollowsAResizedWindow)
{
    auto& e = openEditor();
    e.setTopLeftPosition (10, 20);
    send ("gainInputRequested", R"({"currentGain": 1})");

    // Twice the design width, set directly because uiResize would stop at the screen's limit. Size
    // and font double with it. The knob's y comes out as 1137 and not 2 * 569 = 1138, so it has to
    // be worked out from the window's size and not by doubling the rounded pixel.
    e.setSize (2186, ostrel::sizing::heightForWidth (2186));

    // 160 x 80 with 48 px text, centred on (1122, 1137).
    ASSERT_NE (e.getGainInput(), nullptr);
    auto& entry = *e.getGainInput();
    EXPECT_EQ (entry.getBounds(), juce::Rectangle<int> (10 + 1122 - 80, 20 + 1137 - 40, 160, 80));
    EXPECT_FLOAT_EQ (entry.getFont().getHeight(), 48.0f);

    // Closed, it does not move along.
    entry.onEscapeKey();
    // The reference is still valid here: closing hides the entry, and the object is released only
    // at a later timer tick, which this test does not run.
    const auto closedBounds = entry.getBounds();
    e.setSize (1093, 855);
    EXPECT_EQ (entry.getBounds(), closedBounds);
}

TEST_F (EditorTest, TypedGainIsCommittedOnReturnOrFocusLossOnce)
{
    auto& e = openEditor();

    struct Case
    {
        const char* typed;
        bool byFocusLoss;
        float gain;
    };
    // Reading stops at the first character that does not belong to a number: "12,5" gives 12, and
    // " 3.21 dB" gives 3.21, which the parameter's grid turns into 3.2. Text without a number, an
    // empty entry and "nan" give 0, and a number out of range is limited.
    const Case cases[] = {
        { "-6", false, -6.0f }, { "12,5", false, 12.0f }, { "99", true, 24.0f }, { "-99", false, -24.0f },
        { "garbage", false, 0.0f }, { "nan", true, 0.0f }, { " 3.21 dB", false, 3.2f }, { "", false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        setGainDirectly (5.0f);
        send ("gainInputRequested", R"({"currentGain": 5})");
        ASSERT_NE (e.getGainInput(), nullptr);
        auto& entry = *e.getGainInput();
        entry.insertTextAtCaret (c.typed); // typing replaces the selected value
        log.changes.clear();

        if (c.byFocusLoss)
            entry.onFocusLost();
        else
            entry.onReturnKey();

        // The closing window's focus loss follows a Return: nothing more.
        entry.onFocusLost();
        entry.onReturnKey();

        EXPECT_NEAR (gainDb(), c.gain, 1.0e-4f);
        // One entry for the whole sequence shows that closing marks the edit as finished, so the
        // later callbacks find nothing left to commit.
        EXPECT_EQ (log.changes, juce::StringArray ("Gain"));
        EXPECT_FALSE (entry.isVisible());
        EXPECT_FALSE (entry.isOnDesktop());
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    }
}

TEST_F (EditorTest, EscapeClosesTheEntryWithoutAChange)
{
    auto& e = openEditor();
    setGainDirectly (2.0f);

    send ("gainInputRequested", R"({"currentGain": 2})");
    ASSERT_NE (e.getGainInput(), nullptr);
    auto& entry = *e.getGainInput();
    entry.insertTextAtCaret ("-12");
    log.changes.clear();

    entry.onEscapeKey();
    // The window's disappearance brings a focus loss, which normally commits. After Escape it must
    // not, or the typed -12 would be applied after all.
    entry.onFocusLost();

    EXPECT_FLOAT_EQ (gainDb(), 2.0f);
    EXPECT_TRUE (log.changes.isEmpty());
    EXPECT_FALSE (entry.isVisible());
    EXPECT_FALSE (entry.isOnDesktop());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
}

TEST_F (EditorTest, ReleaseFocusTakesTheFocusFromWhateverHoldsIt)
{
    auto& e = openEditor();
    send ("gainInputRequested", R"({"currentGain": 0})");
    ASSERT_NE (e.getGainInput(), nullptr);
    // Without this check the test could pass with nothing focused from the start.
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), e.getGainInput());

    send ("releaseFocusToDaw", "{}");
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
}

// An open text editor has the framework poll the pointer ten times a second,
// so the entry lives only while it is open.
TEST_F (EditorTest, GainEntryExistsOnlyWhileOpen)
{
    auto& e = openEditor();
    // Goes through the base class, where the callback is public, and runs the editor's tick at
    // once instead of waiting for the message loop.
    auto& tick = static_cast<juce::Timer&> (e);
    tick.timerCallback();
    EXPECT_EQ (e.getGainInput(), nullptr);

    send ("gainInputRequested", R"({"currentGain": 1})");
    tick.timerCallback();
    ASSERT_NE (e.getGainInput(), nullptr) << "kept while open";

    // The callback is called from within the entry itself, so deleting the entry there would
    // destroy an object whose code is still running. Closing therefore only hides it and leaves
    // the deletion to the timer.
    e.getGainInput()->onReturnKey();
    EXPECT_NE (e.getGainInput(), nullptr) << "not discarded from its own key handling";
    tick.timerCallback();
    EXPECT_EQ (e.getGainInput(), nullptr) << "gone at the next tick";

    send ("gainInputRequested", R"({"currentGain": 2})");
    ASSERT_NE (e.getGainInput(), nullptr);
    EXPECT_TRUE (e.getGainInput()->isVisible());
    EXPECT_EQ (e.getGainInput()->getText(), "+2.0");
    // The 1.0 was committed by the Return above. Opening the entry again with 2 shows that number
    // but does not write it.
    EXPECT_NEAR (gainDb(), 1.0f, 1.0e-4f);
}

TEST_F (EditorTest, ClosingTheEditorWithTheEntryOpenRemovesIt)
{
    openEditor();
    send ("gainInputRequested", R"({"currentGain": 0})");
    ASSERT_NE (editor->getGainInput(), nullptr);
    ASSERT_TRUE (editor->getGainInput()->isOnDesktop());
    // Counted with the entry open. The editor itself was never put on the desktop, so closing it
    // must lower the count by exactly one, the entry's own window.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    editor = nullptr;
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore - 1);
}
} // namespace
