// Entry point of the editor tests that need a screen: each test process starts
// its own Xvfb (1280 x 1000) on a free display number before the framework
// opens the display, and points HOME at a fresh folder so nothing the editor
// stores (settings file, web-view profile) lands in the real home.

#include "../support/XvfbProcess.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The WM atoms a window manager would create; without them the framework's
// window code passes None to the server and the default Xlib error handler
// ends the process.
constexpr const char* kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "KWM_WIN_DECORATION", "_WIN_HINTS",
};

// Starts the server and creates the window manager's atoms on it.
bool startScreen (ostrel::test::XvfbProcess& xvfb)
{
    if (! xvfb.start())
        return false;

    setenv ("DISPLAY", xvfb.display().c_str(), 1);

    auto* connection = XOpenDisplay (xvfb.display().c_str());
    if (connection == nullptr)
        return false;

    for (const auto* name : kWindowManagerAtoms)
        XInternAtom (connection, name, False);

    XCloseDisplay (connection); // -noreset keeps the atoms
    return true;
}

bool isListingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (isListingOnly (argc, argv))
        return RUN_ALL_TESTS();

    char home[] = "/tmp/ostrel-editor-home-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);

    ostrel::test::XvfbProcess xvfb;
    if (! startScreen (xvfb))
    {
        std::fprintf (stderr, "cannot start Xvfb\n");
        return 1;
    }

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
