#include "LevelMeter.h"

LevelMeter::LevelMeter() = default;

void LevelMeter::prepare (double) {}
void LevelMeter::reset() noexcept {}
void LevelMeter::process (const juce::AudioBuffer<float>&) noexcept {}
int LevelMeter::lampState (float, float, float) noexcept { return 0; }
