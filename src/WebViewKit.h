#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
#endif

// What the editor needs around the system web view on each platform: where
// the web view keeps its data, which component may take the keyboard, and on
// Linux, where the web view is a window of a helper process, a watcher that
// keeps that window in place and a guard for the pipe to the helper.
namespace ostrel::webview
{
// The web view's profile folder (its stored data: the page's preferences).
juce::File profileFolder();

// Carries the page data an earlier build left where WebKitGTK keeps it by
// default over into the profile folder, once (Linux; elsewhere nothing).
void carryOverEarlierPageData (const juce::File& profile);

// Neither the web view nor anything inside it takes the keyboard focus. On
// Linux the web view embeds the browser's own window, which asks for the
// focus on every mouse press; granting it would take the keys from the host
// and close an open gain entry the moment the page is touched.
void leaveKeyboardFocusToTheHost (juce::Component& component);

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
    explicit EmbeddedWindowFollower (juce::Component& viewToFollow);

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool wasMoved, bool wasResized) override;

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
    ScopedPipeSignalHeld();
    ~ScopedPipeSignalHeld();

private:
    sigset_t pipeSignal {}, previousMask {};
    bool wasPending = false;
   #else
    ScopedPipeSignalHeld() {}
   #endif

    JUCE_DECLARE_NON_COPYABLE (ScopedPipeSignalHeld)
};
} // namespace ostrel::webview
