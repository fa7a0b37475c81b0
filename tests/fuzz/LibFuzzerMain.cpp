// libFuzzer entry points for the state chunk (built by scripts/fuzz.sh with
// clang and the address and undefined-behaviour sanitizers).

#include "StateFuzzTarget.h"

namespace
{
// Both live for the whole run: the fuzzer process ends without tearing down.
juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
ostrel::fuzz::StateFuzzer* fuzzer = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    fuzzer = new ostrel::fuzz::StateFuzzer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzer->run (data, size);
    return 0;
}
