/*
 * Reads mono or stereo WAV, AIFF and FLAC files in chunks, and writes processed audio to a
 * temporary file that replaces the target only at the end. InputFile::open tries the formats that
 * match the extension, measures how much audio the file really holds, and rejects what cannot be
 * processed; read then serves blocks from a cached chunk. chooseEncoding picks a sample format for
 * OutputFile::create, after which write is called per block and commit finishes, verifies and
 * moves the file. An OutputFile destroyed without commit leaves the target untouched. The two path
 * helpers at the end compare and resolve locations on disk.
 */
#include "AudioFiles.h"

#include "RealLength.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace ostrel::stage
{
namespace
{
constexpr int kFlacCompressionLevel = 5;      // the FLAC encoder's usual default
// Both rate limits are inclusive, in Hz, and are checked by InputFile::open.
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
// The smallest chunk fillChunk asks for, so that many small blocks share one read from the file; a
// larger block or the end of the file changes the length.
constexpr int kReadChunkFrames = 16384;

// The framework's format names carry extra words, such as "WAV file", while createFormat and the
// comparisons here need the bare name. A name that matches none of the three comes back unchanged.
juce::String shortFormatName (const juce::String& frameworkName)
{
    for (const auto* name : { "WAV", "AIFF", "FLAC" })
        if (frameworkName.startsWithIgnoreCase (name))
            return name;

    return frameworkName;
}

// A reader for the file in one format, with what the file really holds measured
// first; where the header's sizes would mislead the reader, it sees them
// rewritten to the audio present.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const juce::String& formatName,
                                                     std::optional<RealLength>& measured)
{
    std::unique_ptr<juce::InputStream> stream = file.createInputStream();
    // Cleared before any early return, so a measurement from a format tried earlier can't be
    // applied to this one.
    measured.reset();

    if (stream == nullptr)
        return {};

    if (formatName == "WAV")
        measured = measureWav (*stream);
    else if (formatName == "AIFF")
        measured = measureAiff (*stream);
    else if (formatName == "FLAC")
        measured = measureFlac (file);

    // Measuring moves the stream's read position, and the reader parses the header from wherever
    // the stream stands, so it must go back to the start first.
    if (! stream->setPosition (0))
        return {};

    if (measured.has_value() && ! measured->patches.empty())
        stream = std::make_unique<PatchedInputStream> (std::move (stream), measured->patches);

    // The reader owns the stream, or deletes it when it cannot read it.
    return std::unique_ptr<juce::AudioFormatReader> (createFormat (formatName)->createReaderFor (stream.release(), true));
}

juce::String rateText (double sampleRate)
{
    const auto kHz = sampleRate / 1000.0;
    // Whole kilohertz values get no decimals and others get one: 48000 gives 48 kHz and 44100
    // gives 44.1 kHz. The small tolerance absorbs rounding from the division.
    const auto whole = std::abs (kHz - std::round (kHz)) < 1.0e-9;
    return juce::String (kHz, whole ? 0 : 1) + " kHz";
}
} // namespace

//==============================================================================
juce::String AudioFileInfo::describe() const
{
    return formatName + ", " + rateText (sampleRate) + ", " + juce::String (bitsPerSample) + "-bit"
         + (isFloat ? " float" : "") + ", " + (numChannels == 1 ? "mono" : "stereo");
}

juce::String OutputEncoding::describe() const
{
    return juce::String (bitsPerSample) + "-bit" + (isFloat ? " float" : "");
}

// Returns nullptr for any name other than these three, matched exactly and with case; create
// relies on that to report an unknown output format.
std::unique_ptr<juce::AudioFormat> createFormat (const juce::String& formatName)
{
    if (formatName == "WAV")
        return std::make_unique<juce::WavAudioFormat>();
    if (formatName == "AIFF")
        return std::make_unique<juce::AiffAudioFormat>();
    if (formatName == "FLAC")
        return std::make_unique<juce::FlacAudioFormat>();
    return {};
}

// Judges by the extension alone, without opening the file, and returns an empty string when none
// of the formats claims it.
juce::String formatNameForExtension (const juce::File& file)
{
    for (const auto* name : { "WAV", "AIFF", "FLAC" })
        if (createFormat (name)->canHandleFile (file))
            return name;

    return {};
}

juce::String supportedExtensions()
{
    return ".wav, .aif, .aiff, .flac";
}

//==============================================================================
std::unique_ptr<InputFile> InputFile::open (const juce::File& file, juce::String& error)
{
    if (! file.exists())
    {
        error = "no such file";
        return {};
    }

    if (file.isDirectory())
    {
        error = "is a folder, not an audio file";
        return {};
    }

    {
        // Opening the file here separates a permission or I/O error, and an empty file, from bad
        // contents, which would otherwise all end in the vaguer "damaged" message below. The scope
        // closes the probe before the real reader opens the file.
        juce::FileInputStream probe (file);

        if (probe.failedToOpen())
        {
            error = "cannot be opened (" + probe.getStatus().getErrorMessage() + ")";
            return {};
        }

        if (probe.getTotalLength() == 0)
        {
            error = "is empty";
            return {};
        }
    }

    std::unique_ptr<InputFile> input (new InputFile());
    input->file = file;
    std::optional<RealLength> measured;

    // The formats the file's extension names, in turn (as the framework's format manager tries them).
    for (const auto* name : { "WAV", "AIFF", "FLAC" })
    {
        if (! createFormat (name)->canHandleFile (file))
            continue;

        input->reader = openReader (file, name, measured);

        if (input->reader != nullptr)
            break;
    }

    if (input->reader == nullptr)
    {
        error = "is not a WAV, AIFF or FLAC file, or is damaged";
        return {};
    }

    auto& reader = *input->reader;
    auto& info = input->info;
    info.formatName = shortFormatName (reader.getFormatName());
    info.sampleRate = reader.sampleRate;
    info.numChannels = (int) reader.numChannels;
    info.bitsPerSample = (int) reader.bitsPerSample;
    info.isFloat = reader.usesFloatingPointData;
    info.headerLengthInSamples = reader.lengthInSamples;

    // The reader stops where the audio really ends, and never pads with silence.
    const auto frameBytes = (int) (reader.numChannels * reader.bitsPerSample / 8);

    // The measurement is used only when its frame size agrees with the reader's, or when it gives
    // none (0). A 24-bit stereo reader has 2 * 24 / 8 = 6 bytes per frame; a different measured
    // size would make the frame count wrong for this reader.
    if (measured.has_value() && (measured->bytesPerFrame == 0 || measured->bytesPerFrame == frameBytes))
    {
        reader.lengthInSamples = measured->frames;
        // Replaces the length taken from the reader above, which may have seen rewritten sizes,
        // with the one the file's own header claims.
        info.headerLengthInSamples = measured->claimedFrames;
        input->warning = describeRealLength (*measured, reader.sampleRate);
    }

    info.lengthInSamples = reader.lengthInSamples;

    if (info.numChannels > 2)
    {
        error = "has " + juce::String (info.numChannels) + " channels; only mono and stereo files can be processed";
        return {};
    }

    if (info.numChannels < 1)
    {
        error = "has no audio channels";
        return {};
    }

    // Written as a negated range test so that a NaN rate, for which both comparisons are false, is
    // rejected too.
    if (! (info.sampleRate >= kMinSampleRate && info.sampleRate <= kMaxSampleRate))
    {
        error = "has an unusable sample rate (" + juce::String (info.sampleRate) + " Hz)";
        return {};
    }

    // Checked after the measured length is applied, so a file whose header promises audio but
    // holds none is caught here.
    if (info.lengthInSamples <= 0)
    {
        error = "contains no audio";
        return {};
    }

    return input;
}

bool InputFile::fillChunk (juce::int64 position, int minimumLength)
{
    // Takes at least the requested block, but never runs past the end. With 20000 samples in the
    // file and position 16384, the chunk is 3616 samples long.
    const auto length = (int) std::min<juce::int64> (std::max (kReadChunkFrames, minimumLength), info.lengthInSamples - position);

    if (chunk.getNumSamples() < length)
        chunk.setSize (2, length);

    // The chunk is marked empty before reading, so a failed read can't leave old samples that a
    // later call would take for valid ones.
    chunkStart = position;
    chunkLength = 0;

    // A mono file comes out on both channels.
    if (length <= 0 || ! reader->read (&chunk, 0, length, position, true, true))
        return false;

    chunkLength = length;

    // Integer formats can't hold NaN or infinity, so only float files are scanned. The samples are
    // counted but passed on unchanged.
    if (info.isFloat)
        for (int ch = 0; ch < info.numChannels; ++ch)
            for (const auto* x = chunk.getReadPointer (ch), *end = x + length; x != end; ++x)
                if (! std::isfinite (*x))
                    ++nonFiniteSamples;

    return true;
}

// The block needs two channels, even for a mono file, and the requested range must lie within
// info.lengthInSamples, because the copy below takes numSamples regardless of where fillChunk
// stopped.
bool InputFile::read (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
{
    // The whole request must lie in the cached chunk. With samples 0 to 16383 cached, a request
    // for 512 at 16000 ends at 16512, so the chunk is refilled starting from 16000.
    const auto inChunk = position >= chunkStart && position + numSamples <= chunkStart + chunkLength;

    if (! inChunk && ! fillChunk (position, numSamples))
        return false;

    const auto offset = (int) (position - chunkStart);

    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, chunk, ch, offset, numSamples);

    return true;
}

//==============================================================================
OutputEncoding chooseEncoding (const juce::String& formatName, const AudioFileInfo& input, bool wantFloat)
{
    OutputEncoding encoding;
    const auto format = createFormat (formatName);
    const auto depths = format->getPossibleBitDepths();
    // Only the WAV writer has floating-point samples (its 32-bit form).
    const auto canFloat = formatName == "WAV";

    // Float input stays float where the format allows it, even if the caller did not ask for it;
    // otherwise the deepest integer format is used and the note says so.
    if (wantFloat || input.isFloat)
    {
        if (canFloat)
        {
            encoding = { 32, true, {} };

            if (! wantFloat && input.bitsPerSample != 32)
                encoding.note = "written as 32-bit float (" + juce::String (input.bitsPerSample) + "-bit float cannot be written)";
        }
        else
        {
            encoding = { depths.getLast(), false, {} };
            encoding.note = "no floating-point " + formatName + " output; written as "
                          + juce::String (encoding.bitsPerSample) + "-bit integer";
        }

        return encoding;
    }

    // The WAV writer's 32-bit form is float, so 32-bit integer input can't keep its type and must
    // be handled before the depth lookup below, which would label it as integer.
    if (canFloat && input.bitsPerSample == 32)
    {
        encoding = { 32, true, "32-bit integer samples written as 32-bit float" };
        return encoding;
    }

    if (depths.contains (input.bitsPerSample))
        return { input.bitsPerSample, false, {} };

    // The nearest depth at or above the input's, else the largest.
    auto bits = depths.getLast();

    // The depths are listed in ascending order, so the first one that is large enough is also the
    // nearest. A 20-bit input to FLAC becomes 24-bit, while a 32-bit one finds no match and keeps
    // the largest.
    for (auto depth : depths)
        if (depth >= input.bitsPerSample)
        {
            bits = depth;
            break;
        }

    return { bits, false, juce::String (input.bitsPerSample) + "-bit samples written as "
                              + juce::String (bits) + "-bit (" + formatName + " cannot store "
                              + juce::String (input.bitsPerSample) + "-bit)" };
}

//==============================================================================
std::unique_ptr<OutputFile> OutputFile::create (const juce::File& target, const juce::String& formatName,
                                                double sampleRate, int numChannels, const OutputEncoding& encoding,
                                                const juce::StringPairArray& metadata, juce::String& error)
{
    std::unique_ptr<OutputFile> output (new OutputFile());
    output->target = target;
    output->numChannels = numChannels;
    output->encoding = encoding;
    output->format = createFormat (formatName);

    if (output->format == nullptr)
    {
        error = "unknown output format " + formatName;
        return {};
    }

    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
    {
        error = "the folder " + folder.getFullPathName() + " does not exist";
        return {};
    }

    // The temporary file sits in the target's own folder, so the final replacement is a move
    // within one folder. Its destructor deletes it if it is still there.
    output->temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    auto stream = output->temporary->getFile().createOutputStream();

    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot write in " + folder.getFullPathName()
              + (stream != nullptr ? " (" + stream->getStatus().getErrorMessage() + ")" : juce::String());
        return {};
    }

    const auto quality = formatName == "FLAC" ? kFlacCompressionLevel : 0;
    // The writer takes ownership of the stream only on success. Until the release below, the local
    // pointer still owns it and closes it on the error return.
    output->writer.reset (output->format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                           encoding.bitsPerSample, metadata, quality));

    if (output->writer == nullptr)
    {
        error = formatName + " cannot be written at " + rateText (sampleRate) + ", " + encoding.describe();
        return {};
    }

    stream.release(); // owned by the writer now
    return output;
}

OutputFile::~OutputFile()
{
    // Without a commit the temporary file goes, and the target stays as it was.
    writer.reset();
}

bool OutputFile::write (const juce::AudioBuffer<float>& block, int numSamples)
{
    // commit compares this running total with the length it reads back from the finished file.
    samplesWritten += numSamples;

    if (encoding.isFloat)
    {
        // The writer's interface takes int pointers for every format, but a float writer reads the
        // data behind them as floats. The array ends with a null pointer, which marks the last
        // channel, hence three entries for at most two channels.
        const float* channels[3] = { block.getReadPointer (0), numChannels > 1 ? block.getReadPointer (1) : nullptr, nullptr };
        return writer->write (reinterpret_cast<const int**> (channels), numSamples);
    }

    // Left-justified 32-bit integers, rounded to the output's step.
    const auto bits = encoding.bitsPerSample;
    // For 16 bits, scale is 32768, highest is 32767 and shift is 16. A sample of 0.5 becomes 16384
    // and is then shifted into the top half of the 32-bit word.
    const auto scale = std::ldexp (1.0, bits - 1);
    const auto highest = scale - 1.0;
    const auto shift = 32 - bits;

    // The scratch buffer only grows. Its old contents need not survive, since each call fills the
    // part it uses, one channel after another.
    if (intCapacity < numSamples * numChannels)
    {
        intCapacity = numSamples * numChannels;
        intData.allocate ((size_t) intCapacity, false);
    }

    const int* channels[3] = { nullptr, nullptr, nullptr };

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* source = block.getReadPointer (ch);
        auto* dest = intData.get() + (size_t) ch * (size_t) numSamples;

        for (int i = 0; i < numSamples; ++i)
        {
            auto v = std::floor ((double) source[i] * scale + 0.5);

            // The negated test catches both values that are too high and NaN. At 16 bits, 1.0
            // scales to 32768 and is clipped to 32767, while -1.0 gives exactly -32768 and fits
            // without counting as clipped.
            if (! (v <= highest))
            {
                if (v > highest)
                    ++clippedSamples;
                v = v > highest ? highest : 0.0; // NaN is written as silence
            }
            else if (v < -scale)
            {
                ++clippedSamples;
                v = -scale;
            }

            // The shift is done on an unsigned value because left-shifting a negative signed
            // integer is not defined in older C++ standards.
            dest[i] = (int) (std::uint32_t) ((std::uint32_t) (std::int32_t) v << shift);
        }

        channels[ch] = dest;
    }

    return writer->write (channels, numSamples);
}

bool OutputFile::commit (juce::String& error)
{
    // The writer finishes the file (header sizes, the FLAC stream info) when it goes.
    writer.reset();
    const auto written = temporary->getFile();

    // Read back what was written: a full disk or a failed finish shows here,
    // before anything replaces the target.
    {
        juce::AudioFormatManager formats;
        // The format manager takes ownership of the format, hence the release. A fresh format
        // object reads the file from disk by its header, independently of the writer.
        formats.registerFormat (createFormat (shortFormatName (format->getFormatName())).release(), true);
        std::unique_ptr<juce::AudioFormatReader> check (formats.createReaderFor (written));

        if (check == nullptr || check->lengthInSamples != samplesWritten)
        {
            error = "the written file could not be read back whole (disk full?)";
            return false;
        }
    }

    // Reached only after the check has passed and its reader has been closed by the scope above.
    if (! temporary->overwriteTargetFileWithTemporary())
    {
        error = "could not move the finished file to " + target.getFullPathName();
        return false;
    }

    return true;
}

//==============================================================================
bool isSameFile (const juce::File& a, const juce::File& b)
{
    // Comparing device and inode recognises one file under different names, including through
    // symbolic or hard links, which comparing paths would miss. If either file can't be examined,
    // for instance because it doesn't exist yet, the answer is false.
    struct stat sa {}, sb {};

    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;

    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String resolvedPath (const juce::File& file)
{
    const auto folder = file.getParentDirectory().getFullPathName();

    // Only the folder is resolved, because realpath fails on a path that doesn't exist and the
    // file may not have been created yet. A link in the last component therefore stays as it is.
    // realpath allocates the result, so it is freed here once copied.
    if (auto* resolved = ::realpath (folder.toRawUTF8(), nullptr))
    {
        const auto path = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return juce::File (path).getChildFile (file.getFileName()).getFullPathName();
    }

    // If the folder can't be resolved, the unresolved full path is returned rather than an error.
    return file.getFullPathName();
}
} // namespace ostrel::stage
