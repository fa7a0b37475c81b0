#pragma once

#include "Levels.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The bridge between the editor and its page: the number formats and the
// calls the editor sends to the page (the telemetry line, the gain entry's
// result), which of them it leaves out, and how it reads the payloads of the
// page's events.
namespace ostrel::bridge
{
constexpr std::uint32_t kStaleAfterMs = 150;  // age after which published levels count as stale

// Fixed notation with exactly one decimal, as printf's "%.1f" prints it in the
// C locale, whatever locale the host process runs in. A minus sign when
// negative (also for -0.0), never a plus sign.
juce::String formatOneDecimal (double value);

// The text of the native gain entry when it opens: one decimal, "+" in front
// of values at or above zero.
juce::String formatGainEntryText (float gainDb);

// A typed gain: the leading number of the text (0 when there is none or when
// it is not a finite number), limited to -24...+24 dB.
float parseGainEntryText (const juce::String& text);

// onNativeGainInputResult(<gain, one decimal>)
juce::String makeGainInputResultCall (float gainDb);

// Everything one telemetry call carries, read one value at a time.
struct TelemetrySnapshot
{
    float rmsDb = ostrel::kFloorDb;
    float vuDb = ostrel::kFloorDb;
    float gainDb = 0.0f;              // applied gain of the last block
    float outputPeakDb = ostrel::kFloorDb; // highest block peak + applied gain since the previous call
    float maxPeakDb = ostrel::kFloorDb;
    int led = 0;
    float autoRmsDb = ostrel::kFloorDb;
    std::uint32_t lastBlockMs = 0;    // 0 = no block processed yet
    bool processingIdle = true;
    bool hostPlaying = false;
    bool autoStopArmed = false;
    float handoverGainDb = 0.0f;
    float paramGainDb = 0.0f;         // gain_db
    float autoValue = 0.0f;           // auto_gain, 0 or 1
    float bypassValue = 0.0f;         // bypass, 0 or 1
    bool firstShow = false;
    bool firstLaunch = false;
};

// No block for 150 ms (unsigned arithmetic, so a counter wrap does no harm),
// none ever, or processing reported idle.
bool isStale (std::uint32_t lastBlockMs, std::uint32_t nowMs, bool processingIdle) noexcept;

// updateDsp({rms:...,autoStopArmed:...}); as one line. Values that are not
// finite numbers are never sent: levels read as silence, gains as gain_db.
// The page takes peak + gain for the output peak, so peak is the output peak
// less the gain written beside it (see peakFieldTenths).
juce::String makeUpdateDspCall (const TelemetrySnapshot&, std::uint32_t nowMs);

// The peak field in tenths of a dB, given the output peak and the gain field
// in tenths. Rounded to the nearest tenth, except that an output peak below
// 0 dBFS never gives a sum of 0.0 or more: the page's clip lamp lights at
// peak + gain >= 0.0, and rounding must neither light it for -0.01 dBFS nor
// keep it dark at 0.0 dBFS. The output peak is an input peak plus a gain,
// each in single precision, so a full-scale output may come out a few
// millionths of a dB short of 0: within kFullScaleToleranceDb it counts.
constexpr double kFullScaleToleranceDb = 0.001;
long long peakFieldTenths (double outputPeakDb, long long gainTenths) noexcept;

// No audio processed lately (stale), the transport stopped and the first
// launch done: the page then does nothing with a call but show it.
bool isQuiet (const TelemetrySnapshot&, std::uint32_t nowMs) noexcept;

// How long unchanged telemetry calls are still sent after the call last
// changed, the page loaded or the page was last heard from.
constexpr std::uint32_t kTelemetryHoldMs = 1000;

// Leaves out the telemetry calls the page cannot tell from the one before.
// While no audio is processed and the transport is stopped, a call equal to
// the last one changes nothing in the page once its meter has sunk to rest
// (a few calls); during playback every call counts (the page times and
// averages levels by the calls), and so does every call of the first-launch
// intro and setup. So an unchanged call is left out only when the editor is
// quiet and the hold has passed since the last change or page activity.
class TelemetryGate
{
public:
    // Whether this tick's call goes to the page. quiet: no audio processed
    // lately, the transport stopped and the first launch done.
    bool shouldSend (const juce::String& call, bool quiet, std::uint32_t nowMs);

    // The page loaded, sent an event or was called otherwise: the calls of
    // the next kTelemetryHoldMs go out whatever they say.
    void pageActive (std::uint32_t nowMs) noexcept { lastChangeMs = nowMs; }

private:
    juce::String lastCall;
    std::uint32_t lastChangeMs = 0;
};
// Fields of an event's payload from the page; a missing one reads as 0 or
// false, a number that is not one as 0.
double readNumber (const juce::var& payload, const char* field);
bool readFlag (const juce::var& payload, const char* field);
// A gain in dB, limited to -24...+24.
float readGainDb (const juce::var& payload, const char* field);
} // namespace ostrel::bridge
