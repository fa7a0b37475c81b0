#include "GainComputer.h"

GainComputer::GainComputer() = default;

void GainComputer::prepare (double) {}
void GainComputer::setAutomatic (bool) noexcept {}
void GainComputer::setTargetGainDb (float) noexcept {}
void GainComputer::jumpToGainDb (float) noexcept {}
void GainComputer::snapToGainDb() noexcept {}
float GainComputer::getCurrentGainDb() const noexcept { return 0.0f; }
void GainComputer::updateAutomaticGain (float, float, bool) noexcept {}
