#pragma once

// The bundle this build made (OSTREL_VST3_BINARY names the module inside it)
// and the plug-in's parameters by the VST3 IDs a host sees.

#include <juce_core/juce_core.h>

namespace ostrel::test
{
inline juce::File builtBundle()
{
    // <bundle>/Contents/x86_64-linux/<module>.so
    return juce::File (OSTREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

inline constexpr auto kGainParamId = "1948451134";
inline constexpr auto kAutoGainParamId = "1660902415";
inline constexpr auto kBypassParamId = "773352680";
} // namespace ostrel::test
