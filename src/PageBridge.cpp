/*
 * Builds the script calls sent to the page and reads numbers and flags back from typed text and
 * event payloads. For telemetry, a snapshot is first judged stale or live, then a gain is chosen
 * and written as text, and the peak field is derived from that text, so this order matters.
 * isQuiet and TelemetryGate then settle whether a repeated call can be dropped. Apart from the
 * gate's last call and change time, nothing is remembered between calls, and the times compared
 * must come from one millisecond counter.
 */
#include "PageBridge.h"

#include <charconv>
#include <cmath>

namespace ostrel::bridge
{
juce::String formatOneDecimal (double value)
{
    // std::to_chars never looks at a locale: a host that switched the C or C++
    // locale to one with a decimal comma still gets a point here.
    char buffer[330]; // room for any double in fixed notation
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1);

    if (result.ec != std::errc())
        return "0.0";

    // to_chars writes no terminating zero, so the length comes from its end pointer.
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String formatGainEntryText (float gainDb)
{
    if (std::fpclassify (gainDb) == FP_ZERO)
        gainDb = 0.0f; // -0.0 shows as +0.0

    const auto text = formatOneDecimal (gainDb);
    return gainDb >= 0.0f ? "+" + text : text;
}

float parseGainEntryText (const juce::String& text)
{
    // "nan" parses as a number here; it is not one.
    const auto value = text.getFloatValue();
    // NaN has to be caught first: both comparisons in limitGainDb are false for it, so it would
    // pass through unlimited.
    return std::isnan (value) ? 0.0f : ostrel::limitGainDb (value);
}

juce::String makeGainInputResultCall (float gainDb)
{
    return "onNativeGainInputResult(" + formatOneDecimal (gainDb) + ")";
}

bool isStale (std::uint32_t lastBlockMs, std::uint32_t nowMs, bool processingIdle) noexcept
{
    // The subtraction wraps with the counter: a block at 0xFFFFFFF0 seen at 0x10 is 32 ms old.
    return lastBlockMs == 0 || (std::uint32_t) (nowMs - lastBlockMs) >= kStaleAfterMs || processingIdle;
}

namespace
{
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

long long peakFieldTenths (double outputPeakDb, long long gainTenths) noexcept
{
    const auto tenths = std::llround (outputPeakDb * 10.0) - gainTenths;

    // With an output peak of -0.01 and a gain of 35 tenths, rounding gives 0 - 35 = -35, a sum of
    // 0.0; returning -36 keeps the sum at -0.1.
    if (outputPeakDb < -kFullScaleToleranceDb && tenths + gainTenths >= 0)
        return -gainTenths - 1;

    return tenths;
}

juce::String makeUpdateDspCall (const TelemetrySnapshot& t, std::uint32_t nowMs)
{
    const auto stale = isStale (t.lastBlockMs, nowMs, t.processingIdle);
    const auto automatic = t.autoValue >= 0.5f;
    const auto paramGainDb = finiteOr (t.paramGainDb, 0.0f);

    const auto level = [stale] (float db) { return stale ? ostrel::kFloorDb : finiteOr (db, ostrel::kFloorDb); };
    // In automatic mode a stale snapshot shows the handover gain instead of the last applied one;
    // manual mode shows gain_db either way.
    const auto gain = automatic ? finiteOr (stale ? t.handoverGainDb : t.gainDb, paramGainDb) : paramGainDb;
    const auto digit = [] (bool b) { return b ? "1" : "0"; };

    const auto gainText = formatOneDecimal (gain);
    // The gain in tenths exactly as written, read back from its own text.
    auto writtenGain = 0.0;
    // Rounding the float again could disagree with the text: 0.25 is written as 0.2, while llround
    // (2.5) gives 3 tenths.
    std::from_chars (gainText.toRawUTF8(), gainText.toRawUTF8() + gainText.getNumBytesAsUTF8(), writtenGain);
    const auto gainTenths = std::llround (writtenGain * 10.0);
    const auto peak = stale || ! std::isfinite (t.outputPeakDb)
                        ? (double) ostrel::kFloorDb
                        : (double) peakFieldTenths (t.outputPeakDb, gainTenths) / 10.0;

    juce::String s;
    s.preallocateBytes (256);
    s << "updateDsp({rms:" << formatOneDecimal (level (t.rmsDb))
      << ",peak:" << formatOneDecimal (peak)
      << ",vu:" << formatOneDecimal (level (t.vuDb))
      << ",gain:" << gainText
      << ",maxPeak:" << formatOneDecimal (finiteOr (t.maxPeakDb, ostrel::kFloorDb))
      << ",led:" << t.led
      << ",paramGain:" << formatOneDecimal (paramGainDb)
      << ",auto:" << digit (automatic)
      << ",active:" << digit (! stale)
      << ",playing:" << digit (t.hostPlaying)
      << ",autoRms:" << formatOneDecimal (finiteOr (t.autoRmsDb, ostrel::kFloorDb))
      << ",firstShow:" << digit (t.firstShow)
      << ",firstLaunch:" << digit (t.firstLaunch)
      << ",bypass:" << digit (t.bypassValue >= 0.5f)
      << ",autoStopArmed:" << digit (t.autoStopArmed)
      << "});";
    return s;
}

bool isQuiet (const TelemetrySnapshot& t, std::uint32_t nowMs) noexcept
{
    return isStale (t.lastBlockMs, nowMs, t.processingIdle) && ! t.hostPlaying && ! t.firstLaunch;
}

bool TelemetryGate::shouldSend (const juce::String& call, bool quiet, std::uint32_t nowMs)
{
    if (call != lastCall)
    {
        lastCall = call;
        lastChangeMs = nowMs;
        return true;
    }

    // Repeats don't move lastChangeMs, so the hold runs out: after a change at 5000 ms a quiet
    // repeat still goes at 5999 but not at 6000.
    return ! quiet || (std::uint32_t) (nowMs - lastChangeMs) < kTelemetryHoldMs;
}

double readNumber (const juce::var& payload, const char* field)
{
    const double value = payload.getProperty (field, 0.0);
    return std::isnan (value) ? 0.0 : value;
}

bool readFlag (const juce::var& payload, const char* field)
{
    return (bool) payload.getProperty (field, false);
}

float readGainDb (const juce::var& payload, const char* field)
{
    // Limited as a double before narrowing, so a huge value never reaches the float conversion;
    // readNumber has already turned NaN into 0, which jlimit would let through.
    return (float) juce::jlimit ((double) ostrel::kMinGainDb, (double) ostrel::kMaxGainDb, readNumber (payload, field));
}
} // namespace ostrel::bridge
