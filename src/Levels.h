#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Decibel helpers shared by the engine, the state code and the editor.
// Levels and gains are single-precision dB with a floor of -100 dB.
namespace ostrel
{
constexpr float kFloorDb = -100.0f;   // the lowest level and the silence the meters show
constexpr float kMinGainDb = -24.0f;  // the range of gain_db and of every gain the engine commands
constexpr float kMaxGainDb = 24.0f;
constexpr float kGainStepDb = 0.1f;   // gain_db's grid

// 0 at or below -100 dB, otherwise 10^(dB * 0.05).
inline float decibelsToGain (float db) noexcept
{
    return juce::Decibels::decibelsToGain (db, kFloorDb);
}

// -100 for a gain of 0 or less, otherwise max (20 * log10 (gain), -100).
inline float gainToDecibels (float gain) noexcept
{
    return juce::Decibels::gainToDecibels (gain, kFloorDb);
}

// Every gain the engine commands, hands over or accepts lies in -24...+24 dB.
inline float limitGainDb (float db) noexcept
{
    return db < kMinGainDb ? kMinGainDb : (db > kMaxGainDb ? kMaxGainDb : db);
}
} // namespace ostrel
