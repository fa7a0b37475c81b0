#pragma once

#include <juce_core/juce_core.h>

// Window size rules: the window always keeps the page's 1093 : 855 aspect.
namespace ostrel::sizing
{
constexpr int kEditorAbsoluteMaxWidth = 3279; // three times the design width
constexpr int kMinFitHeight = 427;            // half the design height, rounded down
constexpr int kMinDefaultHeight = 550;

// height = width * 855 / 1093, rounded to the nearest integer.
inline int heightForWidth (int width) noexcept
{
    return juce::roundToInt (width * 855.0 / 1093.0);
}

// 546 below the minimum, otherwise at most the screen's maximum width.
inline int clampWidth (int width, int maximumWidth) noexcept
{
    return width < 546 ? 546 : juce::jmin (width, maximumWidth);
}

// The widest window whose height stays within 90 % of the usable screen
// height (at least 427 high), between 546 and 3279 wide.
inline int maximumWidthForUserAreaHeight (int userAreaHeight) noexcept
{
    auto a = (int) std::floor (userAreaHeight * 0.9);
    a = juce::jmax (a, kMinFitHeight);
    auto w = (int) std::floor (a * 1093.0 / 855.0);
    w = juce::jmin (w, kEditorAbsoluteMaxWidth);
    return juce::jmax (w, 546);
}
} // namespace ostrel::sizing
