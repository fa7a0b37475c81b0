#pragma once

// Demo material made on the spot, so the tool can be tried without any file
// of one's own: a short song whose quiet intro and loud chorus make AUTO
// work, a mono vocal-like line with pauses, and a three-second sting too
// short to arm the auto-stop.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace ostrel::stage
{
struct DemoFile
{
    juce::File file;
    juce::String description;
};

// 32 s of stereo music at the given rate: intro about -34 dBFS RMS, verse
// about -23, chorus about -11 with peaks just under full scale, outro fading.
juce::AudioBuffer<float> makeDemoSong (double sampleRate);

// Writes the demo files into `folder` (created if needed).
bool writeDemoFiles (const juce::File& folder, std::vector<DemoFile>& written, juce::String& error);
} // namespace ostrel::stage
