#pragma once

// Audio files in and out: WAV, AIFF and FLAC through the framework's formats.
// Inputs are read block by block as stereo (a mono file on both channels);
// outputs are written beside their final name and moved into place only when
// complete, so a failed run never leaves half a file or touches an old one.

#include "OfflineSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace ostrel::stage
{
struct AudioFileInfo
{
    juce::String formatName;          // "WAV", "AIFF" or "FLAC"
    double sampleRate = 0.0;
    int numChannels = 0;              // 1 or 2
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 lengthInSamples = 0;          // the whole sample frames the file really holds
    juce::int64 headerLengthInSamples = -1;   // what its header claims; -1 when it gives no length

    // "WAV, 48 kHz, 24-bit, stereo"
    juce::String describe() const;
};

// Short format names, and the formats themselves, by name or by a file's extension.
std::unique_ptr<juce::AudioFormat> createFormat (const juce::String& formatName);
juce::String formatNameForExtension (const juce::File& file);
juce::String supportedExtensions(); // ".wav, .aif, .aiff, .flac"

class InputFile final : public BlockSource
{
public:
    // Opens a file for reading; on failure returns nothing and says why in
    // one short phrase ("is empty", "has 6 channels; ...").
    static std::unique_ptr<InputFile> open (const juce::File& file, juce::String& error);

    const juce::File& getFile() const noexcept { return file; }
    const AudioFileInfo& getInfo() const noexcept { return info; }
    const juce::StringPairArray& getMetadata() const noexcept { return reader->metadataValues; }

    // Set when the header's length was not used (it claims more than the
    // file holds, or gives none): says what was read instead, in one line.
    const juce::String& getWarning() const noexcept { return warning; }

    // Samples read so far that were NaN or infinite (only floating-point files hold them).
    juce::int64 getNonFiniteSamples() const noexcept { return nonFiniteSamples; }

    juce::int64 getLengthInSamples() const override { return info.lengthInSamples; }
    bool read (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples) override;

private:
    InputFile() = default;

    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool fillChunk (juce::int64 position, int minimumLength);

    AudioFileInfo info;
    juce::String warning;
    juce::int64 nonFiniteSamples = 0;

    // The file is decoded in chunks much larger than a host block.
    juce::AudioBuffer<float> chunk;
    juce::int64 chunkStart = 0;
    int chunkLength = 0;
};

// The sample format an output is written in: the input's where the format
// can write it, otherwise the nearest it can, with a note saying so.
struct OutputEncoding
{
    int bitsPerSample = 24;
    bool isFloat = false;
    juce::String note;                // empty when the input's encoding is kept

    juce::String describe() const;    // "24-bit", "32-bit float"
};

OutputEncoding chooseEncoding (const juce::String& formatName, const AudioFileInfo& input, bool wantFloat);

class OutputFile final : public BlockSink
{
public:
    // Prepares to write `target` (nothing appears under that name until commit()).
    static std::unique_ptr<OutputFile> create (const juce::File& target, const juce::String& formatName,
                                               double sampleRate, int numChannels, const OutputEncoding& encoding,
                                               const juce::StringPairArray& metadata, juce::String& error);

    ~OutputFile() override;

    // Writes the first numChannels channels of the block. Integer formats are
    // rounded to the nearest step; samples beyond full scale are clipped there
    // and counted.
    bool write (const juce::AudioBuffer<float>& block, int numSamples) override;

    // Finishes the file and moves it into place.
    bool commit (juce::String& error);

    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }

private:
    OutputFile() = default;

    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int numChannels = 2;
    OutputEncoding encoding;
    juce::HeapBlock<int> intData;
    int intCapacity = 0;
    juce::int64 clippedSamples = 0;
    juce::int64 samplesWritten = 0;
};

// Whether two paths name the same file on disk (through links, by device and
// inode); false when either does not exist.
bool isSameFile (const juce::File& a, const juce::File& b);

// A path with its folder resolved through links ("." and "..", symbolic
// links), for comparing outputs that do not exist yet.
juce::String resolvedPath (const juce::File& file);
} // namespace ostrel::stage
