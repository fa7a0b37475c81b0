#include "AdaptiveRmsCalculator.h"

void AdaptiveRmsCalculator::HistogramFrame::clear() noexcept
{
    binCounts.fill (0);
    binEnergy.fill (0.0);
    maxLevelDb = kMinDb;
}

AdaptiveRmsCalculator::AdaptiveRmsCalculator() = default;

void AdaptiveRmsCalculator::prepare (double) {}
void AdaptiveRmsCalculator::reset() noexcept {}
void AdaptiveRmsCalculator::process (const float*, const float*, int) noexcept {}
float AdaptiveRmsCalculator::getAdaptiveRmsDb() const noexcept { return kEmptyResultDb; }
int AdaptiveRmsCalculator::binOfLevel (float) noexcept { return 0; }
void AdaptiveRmsCalculator::closeFrame() noexcept {}
