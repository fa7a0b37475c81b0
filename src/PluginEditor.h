#pragma once

#include "PageBridge.h"
#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <optional>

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
    juce::String makeTelemetryCall();

    // For the host-facing checks: the web view, once the window is on screen,
    // and the native gain entry, while it is open (and until the timer tick
    // after it closed).
    juce::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    juce::TextEditor* getGainInput() const noexcept { return gainInput.get(); }

    // Whether the system web view can run here. False on Linux when the
    // WebKitGTK libraries cannot be loaded; the editor then explains instead
    // of showing an empty window.
    static bool isWebViewAvailable();

    // What the window says when the web view cannot run.
    static const char* const kWebViewMissingText;

    // Gives the window the width of a state just loaded (clamped to the
    // screen; the height follows) and records the size it then shows.
    void applyLoadedSize();

    static constexpr int kTelemetryPeriodMs = 33;

private:
    void timerCallback() override;
    // Reads the processor's published values and takes this editor's output
    // peak interval, which starts afresh.
    ostrel::bridge::TelemetrySnapshot readTelemetry();
    void notePageActivity();

    void createWebViewIfOnScreen();
    void showWebView();
    const juce::Displays::Display* findDisplay() const;

    // Page events.
    void setGainParameter (float gainDb);
    static void setSwitchParameter (juce::AudioParameterBool&, bool on);
    void handleAutoToggled (bool isAuto);
    void handleUiResize (double requestedWidth);
    void createGainInput();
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
    int outputPeakReader = -1;  // this editor's interval in processorRef.outputPeaks; -1 when none was free

    // The web view starts only once the window is on screen: its helper
    // processes need a display, and a host that builds an editor without
    // showing it (scanners, headless sessions) must never pay for them or be
    // brought down by them.
    std::optional<juce::WebBrowserComponent::Options> browserOptions;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<juce::ComponentMovementWatcher> webViewFollower;
    ostrel::bridge::TelemetryGate telemetryGate;
    std::unique_ptr<juce::TextEditor> gainInput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelBriskoEditor)
};
