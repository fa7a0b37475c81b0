#include "WebViewKit.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ctime>
 #include <pthread.h>
#endif

namespace ostrel::webview
{
juce::File profileFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("KESTRANE_AUDIO")
        .getChildFile ("OstrelBrisko")
        .getChildFile ("WebView2Profile");
}

// The Linux web view keeps the page's data (its stored preferences) in the
// profile folder. Earlier builds left it where WebKitGTK puts it by default,
// in a folder named after the program: for the Standalone app
// ~/.local/share/<app name>/ (a plug-in's was a new temporary folder at every
// opening, lost for good). That folder is carried over once, while the
// profile folder holds no page data of its own.
void carryOverEarlierPageData ([[maybe_unused]] const juce::File& profile)
{
   #if JUCE_LINUX || JUCE_BSD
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
   #endif
}

void leaveKeyboardFocusToTheHost (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        leaveKeyboardFocusToTheHost (*child);
}

//==============================================================================
EmbeddedWindowFollower::EmbeddedWindowFollower (juce::Component& viewToFollow)
    : juce::ComponentMovementWatcher (&viewToFollow), view (viewToFollow)
{
}

void EmbeddedWindowFollower::componentMovedOrResized (bool wasMoved, bool)
{
    if (! wasMoved)
        return;

   #if JUCE_LINUX || JUCE_BSD
    for (auto* child : view.getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            embedded->updateEmbeddedBounds();
   #endif
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
ScopedPipeSignalHeld::ScopedPipeSignalHeld()
{
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);

    sigset_t pending;
    sigpending (&pending);
    wasPending = sigismember (&pending, SIGPIPE) == 1;
}

ScopedPipeSignalHeld::~ScopedPipeSignalHeld()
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
#endif
} // namespace ostrel::webview
