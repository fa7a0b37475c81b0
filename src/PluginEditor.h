#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <optional>

// Number formats and the telemetry line the editor sends to the page.
namespace ostrel::bridge
{
constexpr float kSilentDb = -100.0f;          // level shown when no audio is running
constexpr std::uint32_t kStaleAfterMs = 150;  // age after which published levels count as stale

// Fixed notation with exactly one decimal, as printf's "%.1f" prints it in the
// C locale, whatever locale the host process runs in. A minus sign when
// negative (also for -0.0), never a plus sign.
juce::String formatOneDecimal (double value);

// The text of the native gain entry when it opens: one decimal, "+" in front
// of values at or above zero.
juce::String formatGainEntryText (float gainDb);

// A typed gain: the leading number of the text (0 when there is none or when
// it is not a finite number), limited to -24...+24 dB.
float parseGainEntryText (const juce::String& text);

// onNativeGainInputResult(<gain, one decimal>)
juce::String makeGainInputResultCall (float gainDb);

// Everything one telemetry call carries, read one value at a time.
struct TelemetrySnapshot
{
    float rmsDb = kSilentDb;
    float peakDb = kSilentDb;
    float vuDb = kSilentDb;
    float gainDb = 0.0f;              // applied gain of the last block
    float maxPeakDb = kSilentDb;
    int led = 0;
    float autoRmsDb = kSilentDb;
    std::uint32_t lastBlockMs = 0;    // 0 = no block processed yet
    bool processingIdle = true;
    bool hostPlaying = false;
    bool autoStopArmed = false;
    float handoverGainDb = 0.0f;
    float paramGainDb = 0.0f;         // gain_db
    float autoValue = 0.0f;           // auto_gain, 0 or 1
    float bypassValue = 0.0f;         // bypass, 0 or 1
    bool firstShow = false;
    bool firstLaunch = false;
};

// No block for 150 ms (unsigned arithmetic, so a counter wrap does no harm),
// none ever, or processing reported idle.
bool isStale (std::uint32_t lastBlockMs, std::uint32_t nowMs, bool processingIdle) noexcept;

// updateDsp({rms:...,autoStopArmed:...}); as one line. Values that are not
// finite numbers are never sent: levels read as silence, gains as gain_db.
juce::String makeUpdateDspCall (const TelemetrySnapshot&, std::uint32_t nowMs);

// No audio processed lately (stale), the transport stopped and the first
// launch done: the page then does nothing with a call but show it.
bool isQuiet (const TelemetrySnapshot&, std::uint32_t nowMs) noexcept;

// How long unchanged telemetry calls are still sent after the call last
// changed, the page loaded or the page was last heard from.
constexpr std::uint32_t kTelemetryHoldMs = 1000;

// Leaves out the telemetry calls the page cannot tell from the one before.
// While no audio is processed and the transport is stopped, a call equal to
// the last one changes nothing in the page once its meter has sunk to rest
// (a few calls); during playback every call counts (the page times and
// averages levels by the calls), and so does every call of the first-launch
// intro and setup. So an unchanged call is left out only when the editor is
// quiet and the hold has passed since the last change or page activity.
class TelemetryGate
{
public:
    // Whether this tick's call goes to the page. quiet: no audio processed
    // lately, the transport stopped and the first launch done.
    bool shouldSend (const juce::String& call, bool quiet, std::uint32_t nowMs);

    // The page loaded, sent an event or was called otherwise: the calls of
    // the next kTelemetryHoldMs go out whatever they say.
    void pageActive (std::uint32_t nowMs) noexcept { lastChangeMs = nowMs; }

private:
    juce::String lastCall;
    std::uint32_t lastChangeMs = 0;
};
} // namespace ostrel::bridge

// The plug-in window: one web view showing the embedded page, plus a floating
// native text entry for typed gain values.
class OstrelBriskoEditor : public juce::AudioProcessorEditor,
                           public juce::Timer
{
public:
    explicit OstrelBriskoEditor (OstrelBriskoProcessor&);
    ~OstrelBriskoEditor() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The web view's options: backend, profile folder, bridge, the embedded
    // files and the page's event listeners.
    juce::WebBrowserComponent::Options createBrowserOptions();

    // Chooses the window size (settings file, then the saved state, then the
    // display). Does nothing once a size was applied with markApplied.
    void applyInitialSize (bool markApplied);

    // The widest window allowed on the display the editor is on (or the main
    // display before it is on screen).
    int getDynamicMaximumEditorWidth() const;

    // Places the gain entry over the knob and scales its font to the window.
    void updateGainInputLayout();

    // The telemetry call the next timer tick makes (it may leave out a call
    // that changes nothing, see TelemetryGate).
    juce::String makeTelemetryCall() const;

    // For the host-facing checks: the web view, once the window is on screen,
    // and the native gain entry.
    juce::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    juce::TextEditor& getGainInput() noexcept { return gainInput; }

    // Whether the system web view can run here. False on Linux when the
    // WebKitGTK libraries cannot be loaded; the editor then explains instead
    // of showing an empty window.
    static bool isWebViewAvailable();

    // What the window says when the web view cannot run.
    static const char* const kWebViewMissingText;

    static constexpr int kTelemetryPeriodMs = 33;
    static constexpr float kGainInputMinDb = -24.0f;
    static constexpr float kGainInputMaxDb = 24.0f;

private:
    void timerCallback() override;
    ostrel::bridge::TelemetrySnapshot readTelemetry() const;
    void notePageActivity();

    void createWebViewIfOnScreen();
    void showWebView();
    const juce::Displays::Display* findDisplay() const;

    // Page events.
    void setGainParameter (float gainDb);
    void setSwitchParameter (const char* parameterId, bool on);
    void handleAutoToggled (bool isAuto);
    bool isAutoGainOn() const;
    void handleUiResize (double requestedWidth);
    void showNativeGainInput (float currentGainDb);
    void commitGainInput();
    void cancelGainInput();
    static void returnFocusToDaw();
    void evaluateInPage (const juce::String& code);

    bool initialSizeApplied = false;
    bool webViewMissing = false;
    bool hasSavedStateSize = false;
    bool firstShow = false;
    bool isFirstLaunch = false;
    bool pageLoaded = false;

    OstrelBriskoProcessor& processorRef;

    // The web view starts only once the window is on screen: its helper
    // processes need a display, and a host that builds an editor without
    // showing it (scanners, headless sessions) must never pay for them or be
    // brought down by them.
    std::optional<juce::WebBrowserComponent::Options> browserOptions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<juce::ComponentMovementWatcher> webViewFollower;
    ostrel::bridge::TelemetryGate telemetryGate;
    juce::TextEditor gainInput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelBriskoEditor)
};
