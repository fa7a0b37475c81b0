// ostrel-stage on the damaged and half-written files recorders leave behind:
// a file is as long as the audio it really holds, whatever its header says.

#include "StageTestSupport.h"

#include <optional>

namespace ostrel::stage::test
{
namespace
{
constexpr double kRate = 48000.0;

// A file's bytes, to damage its header the way a crash or a streaming recorder does.
struct Bytes
{
    explicit Bytes (const juce::File& file) { file.loadFileAsData (data); }

    juce::uint8* at (juce::int64 offset) { return static_cast<juce::uint8*> (data.getData()) + offset; }

    // Where the header of the first chunk called `id` starts (RIFF, RF64 or FORM files).
    juce::int64 chunk (const char* id, bool bigEndian = false)
    {
        for (juce::int64 position = 12; position + 8 <= (juce::int64) data.getSize();)
        {
            const auto* header = at (position);
            const auto size = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);

            if (std::memcmp (header, id, 4) == 0)
                return position;

            position += 8 + size + (size & 1);
        }

        ADD_FAILURE() << "no " << id << " chunk";
        return 0;
    }

    void put (juce::int64 offset, juce::uint64 value, int numBytes, bool bigEndian)
    {
        for (int i = 0; i < numBytes; ++i)
            *at (offset + (bigEndian ? numBytes - 1 - i : i)) = (juce::uint8) (value >> (8 * i));
    }

    void le32 (juce::int64 offset, juce::uint32 value) { put (offset, value, 4, false); }
    void be32 (juce::int64 offset, juce::uint32 value) { put (offset, value, 4, true); }
    void le64 (juce::int64 offset, juce::uint64 value) { put (offset, value, 8, false); }
    void keep (juce::int64 numBytes) { data.setSize ((size_t) numBytes); }
    void append (const void* bytes, size_t numBytes) { data.append (bytes, numBytes); }

    void save (const juce::File& file) const { ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize())); }

    juce::MemoryBlock data;
};

// A take as a field recorder writes it: broadcast information with a time
// reference, and a title in LIST/INFO.
juce::StringPairArray recorderMetadata()
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavDescription, "Scene 12 take 3");
    metadata.set (juce::WavAudioFormat::bwavOriginator, "Field recorder");
    metadata.set (juce::WavAudioFormat::bwavOriginationDate, "2024-05-17");
    metadata.set (juce::WavAudioFormat::bwavOriginationTime, "14:03:27");
    metadata.set (juce::WavAudioFormat::bwavTimeReference, "2424240000");
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "Take 3");
    return metadata;
}

void writeWavWithMetadata (const juce::File& file, double seconds, const Signal& signal)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), kRate, 2, 24, recorderMetadata(), 0));
    ASSERT_NE (writer, nullptr);
    stream.release();

    const auto length = (int) std::llround (seconds * kRate);
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, signal (ch, i));

    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
}

juce::int64 framesOf (double seconds, double rate = kRate) { return (juce::int64) std::llround (seconds * rate); }

double lampTotal (const juce::var& entry)
{
    auto total = 0.0;
    for (const auto* state : { "silent", "low", "matched", "high", "tooHigh", "clip" })
        total += (double) entry["lampSeconds"][state];
    return total;
}
} // namespace

TEST (StageRealLength, FilesAreAsLongAsTheAudioTheyHold)
{
    // Every take is a steady sine at -6 dBFS: armed, it is staged to about -12.2 dB.
    const auto tone = sine (0.5, 1000.0, kRate);
    const auto toneAiff = sine (0.5, 1000.0, 44100.0);
    constexpr int stereo24 = 6;   // bytes per frame
    constexpr int mono16 = 2;

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        juce::int64 frames;                   // what the file really holds; -1: whole FLAC frames, see `between`
        std::optional<double> headerSeconds;  // what its header claims; nothing: no length given
        bool armed;
        double learntGainDb;
        const char* note;                     // the line about the length; empty: none
        double rate = kRate;
        std::pair<double, double> between {}; // seconds, where `frames` is not known in advance
    };

    // An 8 s take with broadcast information, its RIFF and data sizes left at `size`.
    const auto recorderTakeWithSizes = [&tone] (juce::uint32 size)
    {
        return [&tone, size] (const juce::File& f)
        {
            writeWavWithMetadata (f, 8.0, tone);
            Bytes b (f);
            b.le32 (4, size);
            b.le32 (b.chunk ("data") + 4, size);
            b.save (f);
        };
    };

    const std::vector<Case> cases {
        // A recording cut off by a crash: the header still claims all 8 s.
        { "claims-8s-holds-6s.wav", [&] (const juce::File& f)
          {
              writeAudio (f, {}, 8.0, tone);
              Bytes b (f);
              b.keep (b.chunk ("data") + 8 + framesOf (6.0) * stereo24);
              b.save (f);
          },
          framesOf (6.0), 8.0, true, -12.2, "the file is shorter than its header says (8.0 s): only the 6.0 s of audio it holds are used" },

        // Cut two hundredths of a second in, inside a sample frame: too short to arm, gain_db stays 0 dB.
        { "cut-mid-frame.wav", [&] (const juce::File& f)
          {
              writeAudio (f, {}, 8.0, tone);
              Bytes b (f);
              b.keep (b.chunk ("data") + 8 + 960 * stereo24 + 4);
              b.save (f);
          },
          960, 8.0, false, 0.0, "only the 0.020 s of audio it holds are used, up to the last whole sample frame" },

        // A streaming recorder: both sizes "unknown, read to the end".
        { "sizes-ffffffff.wav", recorderTakeWithSizes (0xffffffff),
          framesOf (8.0), std::nullopt, true, -12.2, "the header gives no data size (0xFFFFFFFF: an unfinished or streamed recording): the 8.0 s of audio" },

        // A recorder that never finalised: every size still 0.
        { "sizes-zero.wav", recorderTakeWithSizes (0),
          framesOf (8.0), std::nullopt, true, -12.2, "the header gives a data size of 0 (a recording that was never finished): the 8.0 s of audio" },

        // Only the data size left at 0, cut mid-frame as well.
        { "data-size-zero.wav", [&] (const juce::File& f)
          {
              writeAudio (f, {}, 8.0, tone);
              Bytes b (f);
              const auto data = b.chunk ("data");
              b.le32 (data + 4, 0);
              b.keep (data + 8 + framesOf (7.5) * stereo24 + 5);
              b.save (f);
          },
          framesOf (7.5), std::nullopt, true, -12.2, "the header gives a data size of 0 (a recording that was never finished): the 7.5 s of audio up to the end of the file are used, up to the last whole sample frame" },

        // RF64, the long-recording form, unfinished: its 64-bit sizes still 0.
        { "rf64-unfinished.wav", [&] (const juce::File& f)
          {
              writeAudio (f, {}, 8.0, tone);
              Bytes b (f);
              const auto junk = b.chunk ("JUNK"); // the framework's writer keeps room for ds64 there
              std::memcpy (b.at (0), "RF64", 4);
              b.le32 (4, 0xffffffff);
              std::memcpy (b.at (junk), "ds64", 4);
              b.le64 (junk + 8, 0);
              b.le64 (junk + 16, 0);
              b.le32 (b.chunk ("data") + 4, 0xffffffff);
              b.save (f);
          },
          framesOf (8.0), std::nullopt, true, -12.2, "the header gives a data size of 0" },

        // The size is right and another chunk follows the audio: it is not audio.
        { "chunk-after-data.wav", [&] (const juce::File& f)
          {
              writeAudio (f, {}, 8.0, tone);
              Bytes b (f);
              const char chunk[] = "LIST\x0c\0\0\0INFOICMT\0\0\0\0";
              b.append (chunk, sizeof (chunk) - 1);
              b.le32 (4, (juce::uint32) b.data.getSize() - 8);
              b.save (f);
          },
          framesOf (8.0), 8.0, true, -12.2, "" },

        // AIFF cut short: COMM and SSND still claim 8 s.
        { "ssnd-oversized.aiff", [&] (const juce::File& f)
          {
              writeAudio (f, { "AIFF", 44100.0, 16, 1 }, 8.0, toneAiff);
              Bytes b (f);
              b.keep (b.chunk ("SSND", true) + 16 + framesOf (6.0, 44100.0) * mono16);
              b.save (f);
          },
          framesOf (6.0, 44100.0), 8.0, true, -12.2, "the file is shorter than its header says (8.0 s): only the 6.0 s of audio it holds are used", 44100.0 },

        // AIFF never finalised: FORM, COMM frames and SSND all 0.
        { "sizes-zero.aiff", [&] (const juce::File& f)
          {
              writeAudio (f, { "AIFF", 44100.0, 16, 1 }, 8.0, toneAiff);
              Bytes b (f);
              b.be32 (4, 0);
              b.be32 (b.chunk ("COMM", true) + 10, 0);
              b.be32 (b.chunk ("SSND", true) + 4, 0);
              b.save (f);
          },
          framesOf (8.0, 44100.0), std::nullopt, true, -12.2, "the header gives a SSND size of 0", 44100.0 },

        // FLAC whose encoder never came back to write the total.
        { "no-total-samples.flac", [&] (const juce::File& f)
          {
              writeAudio (f, { "FLAC", kRate, 24, 2 }, 8.0, tone);
              Bytes b (f);
              ASSERT_EQ (std::memcmp (b.at (0), "fLaC", 4), 0);
              *b.at (8 + 13) &= 0xf0;              // STREAMINFO: the 36-bit total
              std::memset (b.at (8 + 14), 0, 4);
              b.save (f);
          },
          framesOf (8.0), std::nullopt, true, -12.2, "the stream does not give its length (total samples 0): decoded to its end, 8.0 s of audio" },

        // FLAC cut at three quarters of its bytes: the frames that are whole
        // (the encoder's frames are 4096 samples long).
        { "cut.flac", [&] (const juce::File& f)
          {
              writeAudio (f, { "FLAC", kRate, 24, 2 }, 8.0, tone);
              Bytes b (f);
              b.keep ((juce::int64) b.data.getSize() * 3 / 4);
              b.save (f);
          },
          -1, 8.0, true, -12.2, "the file is shorter than its header says (8.0 s)", kRate, { 5.5, 6.5 } },
    };

    ScratchFolder scratch;
    std::vector<juce::String> files;

    for (const auto& c : cases)
    {
        c.make (scratch / c.name);
        files.push_back (scratch.path (c.name));
    }

    auto analyzeArguments = files;
    analyzeArguments.insert (analyzeArguments.begin(), { "analyze", "--json", "--plot", scratch.path ("plots") });
    const auto analyzed = runTool (analyzeArguments);
    ASSERT_EQ (analyzed.status, 0) << analyzed.err;
    EXPECT_TRUE (analyzed.err.empty()) << analyzed.err;

    auto stageArguments = files;
    stageArguments.insert (stageArguments.begin(), { "stage", "--json", "--out", scratch.path ("staged") });
    const auto staged = runTool (stageArguments);
    ASSERT_EQ (staged.status, 0) << staged.err;

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto entry = fileEntry (analyzed.json(), (int) i);
        ASSERT_TRUE ((bool) entry["ok"]) << entry["error"].toString();

        const auto stagedEntry = fileEntry (staged.json(), (int) i);
        const auto output = readAudio (juce::File (stagedEntry["output"].toString()));
        const auto seconds = (double) entry["durationSeconds"];
        auto frames = c.frames;

        if (frames < 0)
        {
            frames = output.samples.getNumSamples();
            EXPECT_EQ (frames % 4096, 0);
            EXPECT_GT (seconds, c.between.first);
            EXPECT_LT (seconds, c.between.second);
        }

        // Length, lamp time and the hand-over all go by the audio present
        // (the report's seconds have three decimals).
        EXPECT_NEAR (seconds, (double) frames / c.rate, 0.0005);
        EXPECT_NEAR (lampTotal (entry), (double) frames / c.rate, 0.003);
        if (c.headerSeconds.has_value())
            EXPECT_NEAR ((double) entry["headerDurationSeconds"], *c.headerSeconds, 0.001);
        else
            EXPECT_TRUE (entry["headerDurationSeconds"].isVoid()) << juce::JSON::toString (entry["headerDurationSeconds"]);
        EXPECT_EQ ((bool) entry["armed"], c.armed);
        EXPECT_NEAR ((double) entry["learntGainDb"], c.learntGainDb, 0.101);

        // One line says what was read, and nothing speaks of silence added.
        const auto notes = notesOf (entry);
        if (juce::String (c.note).isEmpty())
            EXPECT_FALSE (notes.contains ("header")) << notes;
        else
            EXPECT_TRUE (notes.contains (c.note)) << notes;
        EXPECT_FALSE (notes.contains ("silence")) << notes;

        // The staged file holds exactly the audio present, at the learnt gain.
        EXPECT_EQ ((double) stagedEntry["appliedGainDb"], (double) entry["learntGainDb"]);
        EXPECT_EQ ((juce::int64) output.samples.getNumSamples(), frames);
        EXPECT_EQ (output.sampleRate, c.rate);

        // and its last sample is the take's own, not padding.
        const auto gain = linearGain ((double) stagedEntry["appliedGainDb"]);
        const auto last = (juce::int64) output.samples.getNumSamples() - 1;
        const auto expected = (c.rate == kRate ? tone : toneAiff) (0, last) * gain;
        EXPECT_NEAR (output.samples.getSample (0, (int) last), expected, 1.0e-3);
    }

    // The recorder's broadcast information and title travel into the staged take.
    for (const auto* name : { "sizes-ffffffff_staged.wav", "sizes-zero_staged.wav" })
    {
        SCOPED_TRACE (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor ((scratch / "staged").getChildFile (name).createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        const auto& metadata = reader->metadataValues;
        EXPECT_EQ (metadata[juce::WavAudioFormat::bwavTimeReference], "2424240000");
        EXPECT_EQ (metadata[juce::WavAudioFormat::bwavDescription], "Scene 12 take 3");
        EXPECT_EQ (metadata[juce::WavAudioFormat::riffInfoTitle], "Take 3");
    }
}

TEST (StageRealLength, RenderWritesOnlyTheAudioPresent)
{
    ScratchFolder scratch;
    writeAudio (scratch / "cut.wav", {}, 8.0, sine (0.5, 1000.0, kRate));
    Bytes b (scratch / "cut.wav");
    b.keep (b.chunk ("data") + 8 + framesOf (2.5) * 6);
    b.save (scratch / "cut.wav");

    for (const auto* mode : { "--auto", "--gain" })
    {
        SCOPED_TRACE (mode);
        std::vector<juce::String> arguments { "render", scratch.path ("cut.wav"), "--out", scratch.path ("out.flac"), "--json", mode };
        if (juce::String (mode) == "--gain")
            arguments.push_back ("-3");

        const auto run = runTool (arguments);
        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_TRUE (notesOf (fileEntry (run.json(), 0)).contains ("only the 2.5 s of audio it holds are used"));
        EXPECT_EQ (readAudio (scratch / "out.flac").samples.getNumSamples(), framesOf (2.5));
    }
}

TEST (StageRealLength, FilesWithTrulyNoAudioAreStillRefused)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };

    const std::vector<Case> cases {
        // A data size of 0 with nothing after it.
        { "empty.wav", [] (const juce::File& f) { writeAudio (f, {}, 0.0, sine (0.5, 1000.0, kRate)); } },
        // A data size of 0, and what follows is another chunk, not audio.
        { "empty-then-list.wav", [] (const juce::File& f)
          {
              writeAudio (f, {}, 0.0, sine (0.5, 1000.0, kRate));
              Bytes b (f);
              const char chunk[] = "LIST\x0c\0\0\0INFOICMT\0\0\0\0";
              b.append (chunk, sizeof (chunk) - 1);
              b.le32 (4, (juce::uint32) b.data.getSize() - 8);
              b.save (f);
          } },
        // Unfinished, but cut before the first whole sample frame.
        { "header-and-a-byte.wav", [] (const juce::File& f)
          {
              writeAudio (f, {}, 1.0, sine (0.5, 1000.0, kRate));
              Bytes b (f);
              const auto data = b.chunk ("data");
              b.le32 (data + 4, 0xffffffff);
              b.keep (data + 8 + 5);
              b.save (f);
          } },
        { "empty.aiff", [] (const juce::File& f) { writeAudio (f, { "AIFF", 44100.0, 16, 2 }, 0.0, sine (0.5, 1000.0, 44100.0)); } },
        { "empty.flac", [] (const juce::File& f) { writeAudio (f, { "FLAC", kRate, 16, 2 }, 0.0, sine (0.5, 1000.0, kRate)); } },
    };

    ScratchFolder scratch;
    std::vector<juce::String> arguments { "analyze", "--json" };

    for (const auto& c : cases)
    {
        c.make (scratch / c.name);
        arguments.push_back (scratch.path (c.name));
    }

    const auto run = runTool (arguments);
    EXPECT_EQ (run.status, (int) cases.size()) << run.out;

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        EXPECT_EQ (fileEntry (run.json(), (int) i)["error"].toString(), "contains no audio");
    }
}
} // namespace ostrel::stage::test
