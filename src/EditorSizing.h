#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

// The page's design canvas, in logical pixels; every window keeps its aspect.
constexpr int kDefaultEditorWidth = 1093;
constexpr int kDefaultEditorHeight = 855;
constexpr int kMinEditorWidth = 546;

// Window size rules: the window always keeps the design canvas's aspect.
namespace ostrel::sizing
{
constexpr int kEditorAbsoluteMaxWidth = 3 * kDefaultEditorWidth;
constexpr int kMinFitHeight = kDefaultEditorHeight / 2;  // 427, rounded down
constexpr int kMinDefaultHeight = 550;
constexpr int kMaxDefaultHeight = kDefaultEditorHeight;
constexpr double kAspect = (double) kDefaultEditorWidth / kDefaultEditorHeight;

struct Size
{
    int width = 0;
    int height = 0;

    bool operator== (const Size& other) const noexcept { return width == other.width && height == other.height; }
};

// height = width * 855 / 1093, rounded to the nearest integer.
inline int heightForWidth (int width) noexcept
{
    return juce::roundToInt (width * (double) kDefaultEditorHeight / kDefaultEditorWidth);
}

// The minimum (546) below it, otherwise at most the screen's maximum width.
inline int clampWidth (int width, int maximumWidth) noexcept
{
    return width < kMinEditorWidth ? kMinEditorWidth : juce::jmin (width, maximumWidth);
}

// The same rule for a width the page asks for, which need not be a whole
// number (a width that is not a number takes the minimum).
inline int clampRequestedWidth (double requestedWidth, int maximumWidth) noexcept
{
    return requestedWidth < kMinEditorWidth || std::isnan (requestedWidth)
             ? kMinEditorWidth
             : (int) juce::jmin (requestedWidth, (double) maximumWidth);
}

// The widest window whose height stays within 90 % of the usable screen
// height (at least 427 high), between 546 and 3279 wide.
inline int maximumWidthForUserAreaHeight (int userAreaHeight) noexcept
{
    auto a = (int) std::floor (userAreaHeight * 0.9);
    a = juce::jmax (a, kMinFitHeight);
    auto w = (int) std::floor (a * (double) kDefaultEditorWidth / kDefaultEditorHeight);
    w = juce::jmin (w, kEditorAbsoluteMaxWidth);
    return juce::jmax (w, kMinEditorWidth);
}

// The size a window takes on a display when nothing is stored: 90 % of the
// usable width or 70 % of the usable height, 550...855 high, shrunk to fit
// small screens (but never below 427 high).
inline Size defaultSizeForUserArea (double userWidth, double userHeight) noexcept
{
    auto preferred = juce::roundToInt (juce::jmin (0.9 * userWidth / kAspect, 0.7 * userHeight));
    preferred = juce::jmax (juce::jmin (preferred, kMaxDefaultHeight), kMinDefaultHeight);

    const auto fitting = juce::jmin (juce::roundToInt (userHeight), juce::roundToInt (userWidth / kAspect));
    const auto height = preferred <= fitting ? preferred : juce::jmax (fitting, kMinFitHeight);

    return { juce::roundToInt (height * kAspect), height };
}

// Where the first window size comes from, in this order: the size of the last
// window closed (the settings file, both values positive), the size saved with
// this instance, the display. Stored heights never count; the height follows
// the width.
struct InitialSizeSources
{
    int storedWidth = 0;   // settings file; 0 when absent
    int storedHeight = 0;
    bool hasSavedStateSize = false;
    int stateWidth = 0;    // the instance's saved width
    struct UserArea
    {
        double width = 0.0;
        double height = 0.0;
    };
    std::optional<UserArea> userArea; // the display's usable area, when any display is known
};

inline Size chooseInitialSize (const InitialSizeSources& sources, int maximumWidth) noexcept
{
    if (sources.storedWidth > 0 && sources.storedHeight > 0)
    {
        const auto width = clampWidth (sources.storedWidth, maximumWidth);
        return { width, heightForWidth (width) };
    }

    if (sources.hasSavedStateSize)
    {
        const auto width = clampWidth (sources.stateWidth, maximumWidth);
        return { width, heightForWidth (width) };
    }

    if (sources.userArea.has_value())
        return defaultSizeForUserArea (sources.userArea->width, sources.userArea->height);

    return { kDefaultEditorWidth, kDefaultEditorHeight };
}
} // namespace ostrel::sizing
