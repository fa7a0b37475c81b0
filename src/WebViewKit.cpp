#include "WebViewKit.h"

#include "OstrelSettings.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ctime>
 #include <pthread.h>
#endif

namespace ostrel::webview
{
juce::File profileFolder()
{
    return ostrel::userConfigFolder()
        .getChildFile ("KESTRANE_AUDIO")
        .getChildFile ("OstrelBrisko")
        .getChildFile ("WebView2Profile");
}

// The Linux web view keeps the page's data (its stored preferences) in the
// profile folder. Earlier builds left it where WebKitGTK puts it by default,
// in a folder named after the program: for the Standalone app
// ~/.local/share/<app name>/ (a plug-in's was a new temporary folder at every
// opening, lost for good); and with $XDG_CONFIG_HOME set, the profile folder
// itself lay under ~/.config, where the framework looks. Such a folder is
// carried over once, while the profile folder holds no page data of its own.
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
    const auto standaloneData = (dataHome.startsWithChar ('/') ? juce::File (dataHome)
                                                               : juce::File ("~/.local/share"))
                                    .getChildFile ("OSTREL Brisko"); // the Standalone's program name

    const auto earlierProfile = juce::File ("~/.config/KESTRANE_AUDIO/OstrelBrisko/WebView2Profile");

    for (const auto& folder : { earlierProfile, standaloneData })
    {
        if (folder != profile && hasPageData (folder))
        {
            folder.copyDirectoryTo (profile);
            return;
        }
    }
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
