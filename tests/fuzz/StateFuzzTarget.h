#pragma once

// The fuzz target for the state chunk: each input is handed to
// setStateInformation of a long-lived processor, exactly as a host hands over
// a chunk from a project. Besides not crashing, hanging or leaking, every
// input must leave the instance consistent:
//
//   - the parameters hold finite values within their ranges, gain_db on its
//     0.1 dB grid, and handoverGain equals gain_db;
//   - the state it then saves restores the same values and editor size into
//     a fresh instance, and the bytes that instance saves are saved unchanged
//     by a third fresh instance loading them.
//
// A broken rule is reported on stderr and ends the process with abort(), so
// that both the libFuzzer build and the seeded mutation driver keep the input.
// The framework must be initialised (message manager) before construction.

#include "PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::fuzz
{
class StateFuzzer
{
public:
    void run (const std::uint8_t* data, std::size_t size);

private:
    OstrelBriskoProcessor target;
};

// Valid and nearly valid blobs to start from.
std::vector<juce::MemoryBlock> stateSeeds();
} // namespace ostrel::fuzz
