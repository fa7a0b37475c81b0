#include "PluginEditor.h"

#include "EditorSizing.h"
#include "Levels.h"

#include <BinaryData.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <ctime>
 #include <pthread.h>
#endif

//==============================================================================
// Number formats and the telemetry line
namespace ostrel::bridge
{
juce::String formatOneDecimal (double value)
{
    // std::to_chars never looks at a locale: a host that switched the C or C++
    // locale to one with a decimal comma still gets a point here.
    char buffer[330]; // room for any double in fixed notation
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1);

    if (result.ec != std::errc())
        return "0.0";

    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String formatGainEntryText (float gainDb)
{
    if (std::fpclassify (gainDb) == FP_ZERO)
        gainDb = 0.0f; // -0.0 shows as +0.0

    const auto text = formatOneDecimal (gainDb);
    return gainDb >= 0.0f ? "+" + text : text;
}

float parseGainEntryText (const juce::String& text)
{
    // "nan" parses as a number here; it is not one.
    const auto value = text.getFloatValue();
    return std::isnan (value) ? 0.0f : ostrel::limitGainDb (value);
}

juce::String makeGainInputResultCall (float gainDb)
{
    return "onNativeGainInputResult(" + formatOneDecimal (gainDb) + ")";
}

bool isStale (std::uint32_t lastBlockMs, std::uint32_t nowMs, bool processingIdle) noexcept
{
    return lastBlockMs == 0 || (std::uint32_t) (nowMs - lastBlockMs) >= kStaleAfterMs || processingIdle;
}

namespace
{
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

juce::String makeUpdateDspCall (const TelemetrySnapshot& t, std::uint32_t nowMs)
{
    const auto stale = isStale (t.lastBlockMs, nowMs, t.processingIdle);
    const auto automatic = t.autoValue >= 0.5f;
    const auto paramGainDb = finiteOr (t.paramGainDb, 0.0f);

    const auto level = [stale] (float db) { return stale ? kSilentDb : finiteOr (db, kSilentDb); };
    const auto gain = automatic ? finiteOr (stale ? t.handoverGainDb : t.gainDb, paramGainDb) : paramGainDb;
    const auto digit = [] (bool b) { return b ? "1" : "0"; };

    juce::String s;
    s.preallocateBytes (256);
    s << "updateDsp({rms:" << formatOneDecimal (level (t.rmsDb))
      << ",peak:" << formatOneDecimal (level (t.peakDb))
      << ",vu:" << formatOneDecimal (level (t.vuDb))
      << ",gain:" << formatOneDecimal (gain)
      << ",maxPeak:" << formatOneDecimal (finiteOr (t.maxPeakDb, kSilentDb))
      << ",led:" << t.led
      << ",paramGain:" << formatOneDecimal (paramGainDb)
      << ",auto:" << digit (automatic)
      << ",active:" << digit (! stale)
      << ",playing:" << digit (t.hostPlaying)
      << ",autoRms:" << formatOneDecimal (finiteOr (t.autoRmsDb, kSilentDb))
      << ",firstShow:" << digit (t.firstShow)
      << ",firstLaunch:" << digit (t.firstLaunch)
      << ",bypass:" << digit (t.bypassValue >= 0.5f)
      << ",autoStopArmed:" << digit (t.autoStopArmed)
      << "});";
    return s;
}

bool isQuiet (const TelemetrySnapshot& t, std::uint32_t nowMs) noexcept
{
    return isStale (t.lastBlockMs, nowMs, t.processingIdle) && ! t.hostPlaying && ! t.firstLaunch;
}

bool TelemetryGate::shouldSend (const juce::String& call, bool quiet, std::uint32_t nowMs)
{
    if (call != lastCall)
    {
        lastCall = call;
        lastChangeMs = nowMs;
        return true;
    }

    return ! quiet || (std::uint32_t) (nowMs - lastChangeMs) < kTelemetryHoldMs;
}
} // namespace ostrel::bridge

//==============================================================================
// The embedded files
namespace
{
using Resource = juce::WebBrowserComponent::Resource;

Resource makeRes (const char* data, int size, const char* mimeType)
{
    Resource resource;

    if (data != nullptr && size > 0)
    {
        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        resource.data.assign (bytes, bytes + size);
    }

    if (data != nullptr && mimeType != nullptr)
        resource.mimeType = mimeType;

    return resource;
}

// The page's files by name, in matching order after the page itself. No name
// is the ending of another.
struct Asset
{
    const char* fileName;
    const char* mimeType;
};

constexpr Asset kAssets[] = {
    { "OSTRELBrisko_Shadow.png", "image/png" },
    { "OSTREL_Brisko_UI_Switch.png", "image/png" },
    { "se_intro_sequence.wav", "audio/wav" },
    { "PIRKET.png", "image/png" },
    { "PIRKET_Sleep.png", "image/png" },
    { "PIRKET_MouthOpen.webp", "image/webp" },
    { "PIRKET_MouthOpen_AUTO.webp", "image/webp" },
    { "PIRKET_EyeBlink.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_1.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_2.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_3.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_4.webp", "image/webp" },
    { "PIRKET_Remort_Auto.webp", "image/webp" },
    { "AUTO_MODO_Freeze.webp", "image/webp" },
    { "Start_Sprite.webp", "image/webp" },
    { "End_Sprite.webp", "image/webp" },
    { "OSTREL_Brisko_MaterNeedle2.png", "image/png" },
    { "OSTREL_Brisko_Body_ver5.png", "image/png" },
    { "OSTREL_Brisko_Mater_Back4.png", "image/png" },
    { "OSTREL_Brisko_Mater_Back_Ligh2t.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchOff.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchBetween.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchOff2.png", "image/png" },
    { "OSTREL_Brisko_Drug_Handle.png", "image/png" },
    { "PIRKET_Bypass.webp", "image/webp" },
    { "Manual_to_Bypass.webp", "image/webp" },
    { "Bypass_to_Manual.webp", "image/webp" },
    { "AUTO_to_Bypass.webp", "image/webp" },
    { "Bypass_to_AUTO.webp", "image/webp" },
};

// The page starts with a UTF-8 byte-order mark. The Linux web view decodes a
// page from the resource provider as windows-1252 whatever its meta charset
// or content type says, which turns every Japanese text into garbage; the
// mark is the one signal every web view honours.
void markAsUtf8 (Resource& page)
{
    static constexpr std::byte mark[] = { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };

    if (page.data.size() < 3 || ! std::equal (std::begin (mark), std::end (mark), page.data.begin()))
        page.data.insert (page.data.begin(), std::begin (mark), std::end (mark));
}

// A file as it was compiled in, or nullopt when the build has no such file.
std::optional<Resource> answer (const char* fileName, const char* mimeType)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) != 0)
            continue;

        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
        {
            auto resource = makeRes (data, size, mimeType);

            if (resource.mimeType == "text/html")
                markAsUtf8 (resource);

            return resource;
        }
    }

    return std::nullopt;
}

// Maps a request path below the resource root to an embedded file. The test
// is case-sensitive and on the path's end, so any folder is accepted while a
// query string, a fragment or a trailing slash fails the request.
std::optional<Resource> serveResource (const juce::String& path)
{
    if (path == "/" || path.endsWith ("index.html"))
        return answer ("index.html", "text/html");

    for (const auto& asset : kAssets)
        if (path.endsWith (asset.fileName))
            return answer (asset.fileName, asset.mimeType);

    return std::nullopt;
}

//==============================================================================
// Payload fields; a missing one reads as 0 or false.
double readNumber (const juce::var& payload, const char* field)
{
    const double value = payload.getProperty (field, 0.0);
    return std::isnan (value) ? 0.0 : value;
}

bool readFlag (const juce::var& payload, const char* field)
{
    return (bool) payload.getProperty (field, false);
}

float readGainDb (const juce::var& payload, const char* field)
{
    return (float) juce::jlimit ((double) ostrel::kMinGainDb, (double) ostrel::kMaxGainDb, readNumber (payload, field));
}

// Neither the web view nor anything inside it takes the keyboard focus. On
// Linux the web view embeds the browser's own window, which asks for the
// focus on every mouse press; granting it would take the keys from the host
// and close an open gain entry the moment the page is touched.
void leaveKeyboardFocusToTheHost (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        leaveKeyboardFocusToTheHost (*child);
}

// On Linux the framework's web view is a window of the browser process
// embedded in ours, and that window follows the moves of its own component
// only. When a parent of the editor moves inside the same window (the
// standalone app's window may lay out its content, the editor below an "input
// muted" bar, after the web view is up) the page would stay behind: it would
// cover the bar and leave a strip of the editor bare. This watches the web
// view and every parent of it.
class EmbeddedWindowFollower final : public juce::ComponentMovementWatcher
{
public:
    explicit EmbeddedWindowFollower (juce::Component& viewToFollow)
        : juce::ComponentMovementWatcher (&viewToFollow), view (viewToFollow)
    {
    }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool wasMoved, bool) override
    {
        if (! wasMoved)
            return;

       #if JUCE_LINUX || JUCE_BSD
        for (auto* child : view.getChildren())
            if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
                embedded->updateEmbeddedBounds();
       #endif
    }

    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

private:
    juce::Component& view;
};

// On Linux the web view is a helper process that the editor talks to through
// a pipe. When the helper is gone (it crashed, was killed, or its X server
// ended while the window was open) a write to the pipe raises SIGPIPE, which
// ends the host unless the host ignores it. The editor's writes (the
// telemetry, the page calls, the last command when the web view closes) are
// made with the signal held back on this thread; the write then simply fails,
// and a SIGPIPE it raised is taken back, never one that was pending before.
class ScopedPipeSignalHeld
{
public:
   #if JUCE_LINUX || JUCE_BSD
    ScopedPipeSignalHeld()
    {
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);

        sigset_t pending;
        sigpending (&pending);
        wasPending = sigismember (&pending, SIGPIPE) == 1;
    }

    ~ScopedPipeSignalHeld()
    {
        sigset_t pending;
        sigpending (&pending);

        if (! wasPending && sigismember (&pending, SIGPIPE) == 1)
        {
            const timespec noWait {};
            sigtimedwait (&pipeSignal, nullptr, &noWait);
        }

        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

private:
    sigset_t pipeSignal {}, previousMask {};
    bool wasPending = false;
   #else
    ScopedPipeSignalHeld() {}
   #endif

    JUCE_DECLARE_NON_COPYABLE (ScopedPipeSignalHeld)
};

// The web view, telling when the page it was sent to has loaded.
class PageView final : public juce::WebBrowserComponent
{
public:
    PageView (const Options& options, std::function<void()> pageLoaded)
        : juce::WebBrowserComponent (options), onPageLoaded (std::move (pageLoaded))
    {
    }

    void pageFinishedLoading (const juce::String& url) override
    {
        if (url.startsWith (getResourceProviderRoot()) && onPageLoaded != nullptr)
            onPageLoaded();
    }

private:
    std::function<void()> onPageLoaded;
};

juce::File webViewProfileFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("KESTRANE_AUDIO")
        .getChildFile ("OstrelBrisko")
        .getChildFile ("WebView2Profile");
}

#if JUCE_LINUX || JUCE_BSD
// The Linux web view keeps the page's data (its stored preferences) in the
// profile folder. Earlier builds left it where WebKitGTK puts it by default,
// in a folder named after the program: for the Standalone app
// ~/.local/share/<app name>/ (a plug-in's was a new temporary folder at every
// opening, lost for good). That folder is carried over once, while the
// profile folder holds no page data of its own.
void carryOverEarlierPageData (const juce::File& profile)
{
    const auto hasPageData = [] (const juce::File& folder)
    {
        return folder.getChildFile ("storage").isDirectory() || folder.getChildFile ("localstorage").isDirectory();
    };

    if (hasPageData (profile))
        return;

    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto earlier = (dataHome.startsWithChar ('/') ? juce::File (dataHome)
                                                        : juce::File ("~/.local/share"))
                             .getChildFile ("OSTREL Brisko"); // the Standalone's program name

    if (hasPageData (earlier))
        earlier.copyDirectoryTo (profile);
}
#endif
} // namespace

//==============================================================================
OstrelBriskoEditor::OstrelBriskoEditor (OstrelBriskoProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // The Windows and Linux web views keep their data in the profile folder;
    // it is made everywhere.
    webViewProfileFolder().createDirectory();

   #if JUCE_LINUX || JUCE_BSD
    carryOverEarlierPageData (webViewProfileFolder());
   #endif

    browserOptions = createBrowserOptions();

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    gainInput.setMultiLine (false, false);
    gainInput.setReturnKeyStartsNewLine (false);
    gainInput.setScrollbarsShown (false);
    gainInput.setIndents (0, 0);
    gainInput.setJustification (juce::Justification::centred);
    gainInput.setInputRestrictions (0);
    gainInput.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xd0000000));
    gainInput.setColour (juce::TextEditor::textColourId, juce::Colour (0xff00ee44));
    gainInput.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x8000aa33));
    gainInput.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff00ee44));
    gainInput.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x4000aa33));
    gainInput.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff00ee44));
    gainInput.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff00ee44));
    gainInput.onReturnKey = [this] { commitGainInput(); };
    gainInput.onFocusLost = [this] { commitGainInput(); };
    gainInput.onEscapeKey = [this] { cancelGainInput(); };

    // Only the page's resize grip changes the size.
    setResizable (false, false);

    hasSavedStateSize = processorRef.editorWidth > 0 && processorRef.editorHeight > 0;

    // Provisional: the window is not on screen yet.
    applyInitialSize (false);

    firstShow = ! OstrelBriskoProcessor::sessionGreetingShown.exchange (true);
    isFirstLaunch = processorRef.settings.isFirstLaunch();

    startTimer (kTelemetryPeriodMs);
}

OstrelBriskoEditor::~OstrelBriskoEditor()
{
    stopTimer();

    if (processorRef.editorWidth > 0 && processorRef.editorHeight > 0)
        processorRef.settings.saveWindowSize (processorRef.editorWidth, processorRef.editorHeight);

    // Closing the web view sends its helper a last command.
    const ScopedPipeSignalHeld pipeSignalHeld;
    webViewFollower = nullptr;
    webView = nullptr;
}

//==============================================================================
juce::WebBrowserComponent::Options OstrelBriskoEditor::createBrowserOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    // Every event from the page counts as page activity for the telemetry.
    const auto listen = [this] (auto handler)
    {
        return [this, handler] (juce::var payload)
        {
            notePageActivity();
            handler (payload);
        };
    };

    return Options {}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2 {}
                                     .withUserDataFolder (webViewProfileFolder())
                                     .withBackgroundColour (juce::Colours::black))
        .withNativeIntegrationEnabled()
        .withResourceProvider (serveResource)
        .withEventListener ("gainChanged", listen ([this] (juce::var payload)
        {
            setGainParameter (readGainDb (payload, "gainDb"));
        }))
        .withEventListener ("autoToggled", listen ([this] (juce::var payload)
        {
            handleAutoToggled (readFlag (payload, "isAuto"));
        }))
        .withEventListener ("bypassToggled", listen ([this] (juce::var payload)
        {
            setSwitchParameter (ParamIDs::bypass, readFlag (payload, "bypass"));
        }))
        .withEventListener ("resetParams", listen ([this] (juce::var)
        {
            setGainParameter (0.0f);
            setSwitchParameter (ParamIDs::autoGain, false);
            setSwitchParameter (ParamIDs::bypass, false);
        }))
        .withEventListener ("uiResize", listen ([this] (juce::var payload)
        {
            handleUiResize (readNumber (payload, "w"));
        }))
        .withEventListener ("autoStopChanged", listen ([this] (juce::var payload)
        {
            processorRef.autoStopEnabled.store (readFlag (payload, "enabled"), std::memory_order_relaxed);
        }))
        .withEventListener ("gainInputRequested", listen ([this] (juce::var payload)
        {
            // The current gain: never outside the parameter's range.
            showNativeGainInput (readGainDb (payload, "currentGain"));
        }))
        .withEventListener ("releaseFocusToDaw", listen ([] (juce::var)
        {
            returnFocusToDaw();
        }))
        .withEventListener ("initialSetupCompleted", listen ([this] (juce::var)
        {
            processorRef.settings.markFirstLaunchDone();
            isFirstLaunch = false;
        }))
        .withEventListener ("initialSetupReset", listen ([this] (juce::var)
        {
            processorRef.settings.resetFirstLaunch();
            isFirstLaunch = true;
        }));
}

const char* const OstrelBriskoEditor::kWebViewMissingText =
    "OSTREL Brisko shows its controls in a web view, and this system has none.\n\n"
    "Install the package libwebkit2gtk-4.1-0 (for example: sudo apt install libwebkit2gtk-4.1-0), "
    "then start your audio program again.\n\n"
    "The sound is not affected: processing, parameters, automation and the automatic hand-over keep working.";

bool OstrelBriskoEditor::isWebViewAvailable()
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework answers for its default backend, the only one on Linux.
    return juce::WebBrowserComponent::areOptionsSupported (juce::WebBrowserComponent::Options {});
   #else
    return true;
   #endif
}

void OstrelBriskoEditor::createWebViewIfOnScreen()
{
    if (webView != nullptr || webViewMissing || getPeer() == nullptr || ! browserOptions.has_value())
        return;

    if (! isWebViewAvailable())
    {
        webViewMissing = true;
        repaint();
        return;
    }

    webView = std::make_unique<PageView> (*browserOptions, [this]
    {
        pageLoaded = true;
        notePageActivity();
    });
    leaveKeyboardFocusToTheHost (*webView);
    webView->setBounds (getLocalBounds());

    // The web view joins the window at once: until its page draws it shows the
    // options' black background (on Linux too), never a white rectangle.
    showWebView();
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

void OstrelBriskoEditor::showWebView()
{
    if (webView == nullptr || webView->getParentComponent() == this)
        return;

    addAndMakeVisible (*webView);
    webViewFollower = std::make_unique<EmbeddedWindowFollower> (*webView);
}

//==============================================================================
// Window size
const juce::Displays::Display* OstrelBriskoEditor::findDisplay() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;

    if (getPeer() != nullptr)
        display = displays.getDisplayForRect (getScreenBounds());

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    return display;
}

int OstrelBriskoEditor::getDynamicMaximumEditorWidth() const
{
    if (const auto* display = findDisplay())
        return ostrel::sizing::maximumWidthForUserAreaHeight (display->userArea.getHeight());

    return ostrel::sizing::kEditorAbsoluteMaxWidth;
}

void OstrelBriskoEditor::applyInitialSize (bool markApplied)
{
    if (initialSizeApplied)
        return;

    ostrel::sizing::InitialSizeSources sources;
    const auto stored = processorRef.settings.loadWindowSize();
    sources.storedWidth = stored.width;
    sources.storedHeight = stored.height;
    sources.hasSavedStateSize = hasSavedStateSize;
    sources.stateWidth = processorRef.editorWidth;

    if (const auto* display = findDisplay())
        sources.userArea = ostrel::sizing::InitialSizeSources::UserArea { (double) display->userArea.getWidth(),
                                                                          (double) display->userArea.getHeight() };

    const auto size = ostrel::sizing::chooseInitialSize (sources, getDynamicMaximumEditorWidth());
    setBounds (getX(), getY(), size.width, size.height);

    if (markApplied)
        initialSizeApplied = true;
}

void OstrelBriskoEditor::parentHierarchyChanged()
{
    if (getPeer() == nullptr)
        return;

    createWebViewIfOnScreen();
    applyInitialSize (true);
}

void OstrelBriskoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (! webViewMissing)
        return;

    // The message fills the window at any size.
    const auto scale = (float) getWidth() / (float) kDefaultEditorWidth;
    g.setColour (juce::Colour (0xffe8e0d0));
    g.setFont (juce::FontOptions {}.withHeight (24.0f * scale));
    g.drawFittedText (kWebViewMissingText,
                      getLocalBounds().reduced (juce::roundToInt (120.0f * scale)),
                      juce::Justification::centred, 12);
}

void OstrelBriskoEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());

    if (gainInput.isVisible() && gainInput.isOnDesktop())
        updateGainInputLayout();

    processorRef.editorWidth = getWidth();
    processorRef.editorHeight = getHeight();
}

void OstrelBriskoEditor::handleUiResize (double requestedWidth)
{
    // Only the width counts; the height follows the page's aspect.
    const auto width = requestedWidth < kMinEditorWidth
                         ? kMinEditorWidth
                         : (int) juce::jmin (requestedWidth, (double) getDynamicMaximumEditorWidth());

    setBounds (getX(), getY(), width, ostrel::sizing::heightForWidth (width));
}

//==============================================================================
// Telemetry
ostrel::bridge::TelemetrySnapshot OstrelBriskoEditor::readTelemetry() const
{
    auto& p = processorRef;
    constexpr auto relaxed = std::memory_order_relaxed;

    ostrel::bridge::TelemetrySnapshot t;
    t.rmsDb = p.publishedRmsDb.load (relaxed);
    t.peakDb = p.publishedPeakDb.load (relaxed);
    t.vuDb = p.publishedVuDb.load (relaxed);
    t.gainDb = p.publishedGainDb.load (relaxed);
    t.maxPeakDb = p.publishedMaxPeakDb.load (relaxed);
    t.led = p.publishedLed.load (relaxed);
    t.autoRmsDb = p.publishedAutoRmsDb.load (relaxed);
    t.lastBlockMs = p.lastBlockMs.load (relaxed);
    t.processingIdle = p.processingIdle.load (relaxed);
    t.hostPlaying = p.isHostPlaying.load (relaxed);
    t.autoStopArmed = p.autoStopArmed.load (relaxed);
    t.handoverGainDb = p.handoverGain.load (relaxed);

    if (const auto* gain = p.parameters.getRawParameterValue (ParamIDs::gainDb))
        t.paramGainDb = gain->load (relaxed);
    if (const auto* automatic = p.parameters.getRawParameterValue (ParamIDs::autoGain))
        t.autoValue = automatic->load (relaxed);
    if (const auto* bypass = p.parameters.getRawParameterValue (ParamIDs::bypass))
        t.bypassValue = bypass->load (relaxed);

    t.firstShow = firstShow;
    t.firstLaunch = isFirstLaunch;
    return t;
}

juce::String OstrelBriskoEditor::makeTelemetryCall() const
{
    return ostrel::bridge::makeUpdateDspCall (readTelemetry(), juce::Time::getMillisecondCounter());
}

void OstrelBriskoEditor::timerCallback()
{
    if (webView == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    const auto t = readTelemetry();
    const auto call = ostrel::bridge::makeUpdateDspCall (t, now);
    // Until the page has loaded every call goes: which one first finds the
    // page's script ready cannot be known here.
    if (telemetryGate.shouldSend (call, pageLoaded && ostrel::bridge::isQuiet (t, now), now))
    {
        const ScopedPipeSignalHeld pipeSignalHeld;
        webView->evaluateJavascript (call);
    }
}

void OstrelBriskoEditor::notePageActivity()
{
    telemetryGate.pageActive (juce::Time::getMillisecondCounter());
}

void OstrelBriskoEditor::evaluateInPage (const juce::String& code)
{
    notePageActivity();

    if (webView == nullptr)
        return;

    const ScopedPipeSignalHeld pipeSignalHeld;
    webView->evaluateJavascript (code);
}

//==============================================================================
// Parameters set from the page, always through the host-notifying path.
void OstrelBriskoEditor::setGainParameter (float gainDb)
{
    if (! std::isfinite (gainDb))
        return;

    if (auto* gain = dynamic_cast<juce::AudioParameterFloat*> (processorRef.parameters.getParameter (ParamIDs::gainDb)))
        gain->setValueNotifyingHost (gain->convertTo0to1 (gainDb));
}

void OstrelBriskoEditor::setSwitchParameter (const char* parameterId, bool on)
{
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (processorRef.parameters.getParameter (parameterId)))
        toggle->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void OstrelBriskoEditor::handleAutoToggled (bool isAuto)
{
    // The gain moves before the switch, so host and audio thread never see the
    // new mode with the old mode's gain.
    if (isAuto)
    {
        if (const auto* gain = processorRef.parameters.getRawParameterValue (ParamIDs::gainDb))
            processorRef.handoverGain.store (ostrel::limitGainDb (gain->load()), std::memory_order_relaxed);
    }
    else if (isAutoGainOn())
    {
        // Only automatic mode keeps handoverGain current. In manual mode it still
        // holds the gain of the last state load, switch-on or automatic block, and
        // writing it would undo every gain the host, its automation or the page
        // set since: the page's first-run intro says "manual" whatever the mode.
        setGainParameter (ostrel::limitGainDb (processorRef.handoverGain.load (std::memory_order_relaxed)));
    }

    setSwitchParameter (ParamIDs::autoGain, isAuto);
}

bool OstrelBriskoEditor::isAutoGainOn() const
{
    const auto* automatic = processorRef.parameters.getRawParameterValue (ParamIDs::autoGain);
    return automatic != nullptr && automatic->load (std::memory_order_relaxed) >= 0.5f;
}

void OstrelBriskoEditor::returnFocusToDaw()
{
    juce::Component::unfocusAllComponents();
}

//==============================================================================
// Native gain entry
void OstrelBriskoEditor::updateGainInputLayout()
{
    const auto scale = (float) getWidth() / 1093.0f;

    const juce::Font font (juce::FontOptions {}.withStyle ("Bold").withHeight (24.0f * scale));
    gainInput.setFont (font);
    gainInput.applyFontToAllText (font);

    const auto width = juce::roundToInt (80.0f * scale);
    const auto height = juce::roundToInt (40.0f * scale);
    const juce::Point<int> centreInEditor { juce::roundToInt ((float) getWidth() * 0.5133f),
                                            juce::roundToInt ((float) getHeight() * 0.665f) };
    const auto centre = localPointToGlobal (centreInEditor);

    gainInput.setBounds (centre.x - width / 2, centre.y - height / 2, width, height);
}

void OstrelBriskoEditor::showNativeGainInput (float currentGainDb)
{
    // Nothing to show a window on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    gainInput.setText (ostrel::bridge::formatGainEntryText (currentGainDb), juce::dontSendNotification);
    gainInput.selectAll();

    if (! gainInput.isOnDesktop())
        gainInput.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow, nullptr);

    updateGainInputLayout();
    gainInput.setVisible (true);
    gainInput.toFront (true);
    gainInput.grabKeyboardFocus();
}

void OstrelBriskoEditor::commitGainInput()
{
    // Return closes the entry, and its focus loss follows: commit only once.
    if (! gainInput.isVisible())
        return;

    const auto gainDb = ostrel::bridge::parseGainEntryText (gainInput.getText());

    gainInput.setVisible (false);
    gainInput.removeFromDesktop();

    setGainParameter (gainDb);
    evaluateInPage (ostrel::bridge::makeGainInputResultCall (gainDb));
    returnFocusToDaw();
}

void OstrelBriskoEditor::cancelGainInput()
{
    if (! gainInput.isVisible())
        return;

    gainInput.setVisible (false);
    gainInput.removeFromDesktop();
    returnFocusToDaw();
}
