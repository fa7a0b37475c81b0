#pragma once

// How much audio a file really holds, against what its header says.
//
// Recorders leave files behind whose sizes are wrong: a recording cut off by
// a crash still claims its full length, a streaming or unfinished recording
// says 0 or 0xFFFFFFFF ("unknown, read to the end"), a FLAC stream may leave
// its total-samples field at 0. The framework's readers take those sizes at
// their word (and read missing samples as silence), so the tool measures the
// audio itself: the data chunk's start and the size of the file for WAV and
// AIFF, decoding for FLAC. Where the framework's reader could not parse the
// header as it stands, the few size fields it relies on are presented to it
// rewritten to what the file holds (PatchedInputStream); the file itself is
// never changed.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace ostrel::stage
{
// A header field shown to the reader with other contents.
struct HeaderPatch
{
    juce::int64 offset = 0;
    juce::MemoryBlock bytes;
};

struct RealLength
{
    enum class Claim
    {
        asHeld,       // the file holds what its header says (or more: other chunks follow)
        cutShort,     // the header claims more than the file holds
        zeroSize,     // the header gives a size of 0: a recording that was never finished
        unknownSize   // the header marks the size unknown (0xFFFFFFFF; FLAC: total samples 0)
    };

    Claim claim = Claim::asHeld;
    juce::int64 frames = 0;             // whole sample frames present
    juce::int64 claimedFrames = -1;     // what the header claims; -1 when it gives no length
    bool partialFrame = false;          // the audio ends inside a sample frame: those bytes are left out
    int bytesPerFrame = 0;              // WAV, AIFF: as the framework's reader counts them
    juce::String sizeField;             // the header field the claim comes from ("data size")
    std::vector<HeaderPatch> patches;   // WAV, AIFF: size fields to show the reader
};

// Measure a file's audio; nothing when the file is not of that format, or is
// laid out in a way these do not follow (the framework's reader then has the
// file as it stands).
std::optional<RealLength> measureWav (juce::InputStream& file);
std::optional<RealLength> measureAiff (juce::InputStream& file);
std::optional<RealLength> measureFlac (const juce::File& file);

// One line for the user when the header's length was not used; empty otherwise.
juce::String describeRealLength (const RealLength& length, double sampleRate);

// A stream that reads like `source` except where patches put other bytes.
class PatchedInputStream final : public juce::InputStream
{
public:
    PatchedInputStream (std::unique_ptr<juce::InputStream> source, std::vector<HeaderPatch> patches);

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<HeaderPatch> patches;
    juce::int64 patchesEnd = 0;
};
} // namespace ostrel::stage
