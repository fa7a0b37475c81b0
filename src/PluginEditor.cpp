#include "PluginEditor.h"

#include "EditorSeam.h"
#include "EditorSizing.h"
#include "Levels.h"
#include "PageResources.h"
#include "WebViewKit.h"

#include <cmath>
#include <functional>

namespace
{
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
} // namespace

//==============================================================================
OstrelBriskoEditor::OstrelBriskoEditor (OstrelBriskoProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // The Windows and Linux web views keep their data in the profile folder;
    // it is made everywhere.
    ostrel::webview::profileFolder().createDirectory();
    ostrel::webview::carryOverEarlierPageData (ostrel::webview::profileFolder());

    browserOptions = createBrowserOptions();

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    // Only the page's resize grip changes the size.
    setResizable (false, false);

    hasSavedStateSize = processorRef.editorWidth > 0 && processorRef.editorHeight > 0;

    // Provisional: the window is not on screen yet.
    applyInitialSize (false);

    firstShow = ! OstrelBriskoProcessor::sessionGreetingShown.exchange (true);
    isFirstLaunch = processorRef.settings.isFirstLaunch();

    // The clip lamp sees every block from now on, whatever the host's block
    // size: each editor has an interval of its own, so two open editors both
    // see every clip.
    outputPeakReader = processorRef.outputPeaks.claim();

    startTimer (kTelemetryPeriodMs);
}

OstrelBriskoEditor::~OstrelBriskoEditor()
{
    stopTimer();
    processorRef.outputPeaks.release (outputPeakReader);

    if (processorRef.editorWidth > 0 && processorRef.editorHeight > 0)
        processorRef.settings.saveWindowSize (processorRef.editorWidth, processorRef.editorHeight);

    // Closing the web view sends its helper a last command.
    const ostrel::webview::ScopedPipeSignalHeld pipeSignalHeld;
    webViewFollower = nullptr;
    webView = nullptr;
}

//==============================================================================
juce::WebBrowserComponent::Options OstrelBriskoEditor::createBrowserOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    using ostrel::bridge::readFlag;
    using ostrel::bridge::readGainDb;
    using ostrel::bridge::readNumber;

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
                                     .withUserDataFolder (ostrel::webview::profileFolder())
                                     .withBackgroundColour (juce::Colours::black))
        .withNativeIntegrationEnabled()
        .withResourceProvider (ostrel::resources::serveResource)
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
            setSwitchParameter (*processorRef.bypassParam, readFlag (payload, "bypass"));
        }))
        .withEventListener ("resetParams", listen ([this] (juce::var)
        {
            setGainParameter (0.0f);
            setSwitchParameter (*processorRef.autoGainParam, false);
            setSwitchParameter (*processorRef.bypassParam, false);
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
    ostrel::webview::leaveKeyboardFocusToTheHost (*webView);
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
    webViewFollower = std::make_unique<ostrel::webview::EmbeddedWindowFollower> (*webView);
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

    if (gainInput != nullptr && gainInput->isVisible() && gainInput->isOnDesktop())
        updateGainInputLayout();

    processorRef.editorWidth = getWidth();
    processorRef.editorHeight = getHeight();
}

void OstrelBriskoEditor::handleUiResize (double requestedWidth)
{
    // Only the width counts; the height follows the page's aspect.
    const auto width = ostrel::sizing::clampRequestedWidth (requestedWidth, getDynamicMaximumEditorWidth());
    setBounds (getX(), getY(), width, ostrel::sizing::heightForWidth (width));
}

//==============================================================================
// Telemetry
ostrel::bridge::TelemetrySnapshot OstrelBriskoEditor::readTelemetry()
{
    auto& p = processorRef;
    constexpr auto relaxed = std::memory_order_relaxed;

    ostrel::bridge::TelemetrySnapshot t;
    t.rmsDb = p.publishedRmsDb.load (relaxed);
    t.vuDb = p.publishedVuDb.load (relaxed);
    t.gainDb = p.publishedGainDb.load (relaxed);

    // The highest output peak of the blocks since the last call; with no
    // block since then (blocks longer than the timer's period), the last
    // block's.
    const auto highest = p.outputPeaks.take (outputPeakReader);
    t.outputPeakDb = highest > ostrel::PeakIntervals::kNothing ? highest
                                                               : p.publishedPeakDb.load (relaxed) + t.gainDb;
    t.maxPeakDb = p.publishedMaxPeakDb.load (relaxed);
    t.led = p.publishedLed.load (relaxed);
    t.autoRmsDb = p.publishedAutoRmsDb.load (relaxed);
    t.lastBlockMs = p.lastBlockMs.load (relaxed);
    t.processingIdle = p.processingIdle.load (relaxed);
    t.hostPlaying = p.isHostPlaying.load (relaxed);
    t.autoStopArmed = p.autoStopArmed.load (relaxed);
    t.handoverGainDb = p.handoverGain.load (relaxed);

    t.paramGainDb = p.gainParam->get();
    t.autoValue = p.autoGainParam->get() ? 1.0f : 0.0f;
    t.bypassValue = p.bypassParam->get() ? 1.0f : 0.0f;

    t.firstShow = firstShow;
    t.firstLaunch = isFirstLaunch;
    return t;
}

juce::String OstrelBriskoEditor::makeTelemetryCall()
{
    return ostrel::bridge::makeUpdateDspCall (readTelemetry(), juce::Time::getMillisecondCounter());
}

void OstrelBriskoEditor::timerCallback()
{
    if (gainInput != nullptr && ! gainInput->isVisible())
        gainInput = nullptr;

    if (webView == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    const auto t = readTelemetry();
    const auto call = ostrel::bridge::makeUpdateDspCall (t, now);
    // Until the page has loaded every call goes: which one first finds the
    // page's script ready cannot be known here.
    if (telemetryGate.shouldSend (call, pageLoaded && ostrel::bridge::isQuiet (t, now), now))
    {
        const ostrel::webview::ScopedPipeSignalHeld pipeSignalHeld;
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

    const ostrel::webview::ScopedPipeSignalHeld pipeSignalHeld;
    webView->evaluateJavascript (code);
}

//==============================================================================
// Parameters set from the page, always through the host-notifying path.
void OstrelBriskoEditor::setGainParameter (float gainDb)
{
    if (! std::isfinite (gainDb))
        return;

    auto& gain = *processorRef.gainParam;
    gain.setValueNotifyingHost (gain.convertTo0to1 (gainDb));
}

void OstrelBriskoEditor::setSwitchParameter (juce::AudioParameterBool& toggle, bool on)
{
    toggle.setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void OstrelBriskoEditor::handleAutoToggled (bool isAuto)
{
    // The gain moves before the switch, so host and audio thread never see the
    // new mode with the old mode's gain.
    if (isAuto)
    {
        processorRef.handoverGain.store (ostrel::limitGainDb (processorRef.gainParam->get()), std::memory_order_relaxed);
    }
    else if (processorRef.autoGainParam->get())
    {
        // Only automatic mode keeps handoverGain current. In manual mode it still
        // holds the gain of the last state load, switch-on or automatic block, and
        // writing it would undo every gain the host, its automation or the page
        // set since: the page's first-run intro says "manual" whatever the mode.
        setGainParameter (ostrel::limitGainDb (processorRef.handoverGain.load (std::memory_order_relaxed)));
    }

    setSwitchParameter (*processorRef.autoGainParam, isAuto);
}

void OstrelBriskoEditor::returnFocusToDaw()
{
    juce::Component::unfocusAllComponents();
}

//==============================================================================
// Native gain entry
//
// A text editor listens to every mouse click on the desktop for as long as it
// exists, and the framework then asks the window system where the pointer is
// ten times a second (fifty while it moves) and sends mouse moves around the
// plug-in. So the entry exists only while it is open: made when the page asks
// for it, discarded by the next timer tick once closed (never from its own key
// or focus handling, which closes it).
void OstrelBriskoEditor::createGainInput()
{
    gainInput = std::make_unique<juce::TextEditor>();
    auto& entry = *gainInput;
    entry.setMultiLine (false, false);
    entry.setReturnKeyStartsNewLine (false);
    entry.setScrollbarsShown (false);
    entry.setIndents (0, 0);
    entry.setJustification (juce::Justification::centred);
    entry.setInputRestrictions (0);
    entry.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xd0000000));
    entry.setColour (juce::TextEditor::textColourId, juce::Colour (0xff00ee44));
    entry.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x8000aa33));
    entry.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff00ee44));
    entry.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x4000aa33));
    entry.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff00ee44));
    entry.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff00ee44));
    entry.onReturnKey = [this] { commitGainInput(); };
    entry.onFocusLost = [this] { commitGainInput(); };
    entry.onEscapeKey = [this] { cancelGainInput(); };
}

void OstrelBriskoEditor::updateGainInputLayout()
{
    const auto scale = (float) getWidth() / (float) kDefaultEditorWidth;

    const juce::Font font (juce::FontOptions {}.withStyle ("Bold").withHeight (24.0f * scale));
    gainInput->setFont (font);
    gainInput->applyFontToAllText (font);

    const auto width = juce::roundToInt (80.0f * scale);
    const auto height = juce::roundToInt (40.0f * scale);
    const juce::Point<int> centreInEditor { juce::roundToInt ((float) getWidth() * 0.5133f),
                                            juce::roundToInt ((float) getHeight() * 0.665f) };
    const auto centre = localPointToGlobal (centreInEditor);

    gainInput->setBounds (centre.x - width / 2, centre.y - height / 2, width, height);
}

void OstrelBriskoEditor::showNativeGainInput (float currentGainDb)
{
    // Nothing to show a window on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    if (gainInput == nullptr)
        createGainInput();

    gainInput->setText (ostrel::bridge::formatGainEntryText (currentGainDb), juce::dontSendNotification);
    gainInput->selectAll();

    if (! gainInput->isOnDesktop())
        gainInput->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow, nullptr);

    updateGainInputLayout();
    gainInput->setVisible (true);
    gainInput->toFront (true);
    gainInput->grabKeyboardFocus();
}

void OstrelBriskoEditor::commitGainInput()
{
    // Return closes the entry, and its focus loss follows: commit only once.
    if (gainInput == nullptr || ! gainInput->isVisible())
        return;

    const auto gainDb = ostrel::bridge::parseGainEntryText (gainInput->getText());

    gainInput->setVisible (false);
    gainInput->removeFromDesktop();

    setGainParameter (gainDb);
    evaluateInPage (ostrel::bridge::makeGainInputResultCall (gainDb));
    returnFocusToDaw();
}

void OstrelBriskoEditor::cancelGainInput()
{
    if (gainInput == nullptr || ! gainInput->isVisible())
        return;

    gainInput->setVisible (false);
    gainInput->removeFromDesktop();
    returnFocusToDaw();
}

//==============================================================================
// The processor's calls into its editor
void OstrelBriskoEditor::applyLoadedSize()
{
    // The size saved next is the size the editor shows, also when it already
    // had that size (and so was not resized).
    const auto width = ostrel::sizing::clampWidth (processorRef.editorWidth, getDynamicMaximumEditorWidth());
    setSize (width, ostrel::sizing::heightForWidth (width));
    processorRef.editorWidth = getWidth();
    processorRef.editorHeight = getHeight();
}

juce::AudioProcessorEditor* ostrel::createEditor (OstrelBriskoProcessor& processor)
{
    return new OstrelBriskoEditor (processor);
}

void ostrel::applyLoadedSizeToOpenEditor (OstrelBriskoProcessor& processor)
{
    if (auto* editor = dynamic_cast<OstrelBriskoEditor*> (processor.getActiveEditor()))
        editor->applyLoadedSize();
}
