// ostrel-stage on files it cannot use and command lines it cannot follow:
// one line of error per file, the batch goes on, the exit status counts.

#include "StageTestSupport.h"

#include <limits>

namespace ostrel::stage::test
{
namespace
{
// A WAV header promising `frames` stereo 16-bit frames, and `dataBytes` of data after it.
juce::MemoryBlock wavWithHeader (juce::uint32 frames, size_t dataBytes, int channels = 2)
{
    juce::MemoryOutputStream out;
    // Two bytes per 16-bit sample, so a stereo frame is 4 bytes; the byte rate and both chunk
    // sizes below are derived from this.
    const auto blockAlign = (juce::uint16) (channels * 2);
    out.write ("RIFF", 4);
    // RIFF counts what follows its own 8-byte header: 4 bytes of WAVE, 24 of fmt chunk and 8 of
    // data chunk header make 36, plus the promised audio. 48000 stereo frames give 192036.
    out.writeInt ((int) (36 + frames * blockAlign));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (48000);
    out.writeInt (48000 * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort (16);
    out.write ("data", 4);
    // The size comes from `frames`, not from `dataBytes`, so a caller can promise more audio than
    // the file holds.
    out.writeInt ((int) (frames * blockAlign));
    for (size_t i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 37));
    return out.getMemoryBlock();
}
} // namespace

// Runs analyze and stage over one good file and a list of unusable ones, then matches each failure
// by position in both stderr and the JSON.
TEST (StageBadInput, EachUnusableFileGetsOneLineAndTheBatchGoesOn)
{
    struct Case
    {
        const char* name;
        // Receives the path the case should occupy; making nothing there is valid, and is how the
        // missing file is set up.
        std::function<void (const juce::File&)> make;
        const char* error;      // the reason, as printed
    };

    // The order matters: error lines and JSON entries are checked against it by index. random.flac
    // gets only the first 20 of the header's 44 bytes, which stops before the format fields, while
    // no-samples.wav gets a complete header with a data size of 0.
    const std::vector<Case> cases {
        { "missing.wav", [] (const juce::File&) {}, "no such file" },
        { "empty.wav", [] (const juce::File& f) { f.create(); }, "is empty" },
        { "folder.wav", [] (const juce::File& f) { f.createDirectory(); }, "is a folder" },
        { "text.wav", [] (const juce::File& f) { f.replaceWithText ("these are not the samples you are looking for"); }, "is not a WAV, AIFF or FLAC file" },
        { "random.flac", [] (const juce::File& f) { f.replaceWithData (wavWithHeader (0, 0).getData(), 20); }, "is not a WAV, AIFF or FLAC file" },
        { "no-samples.wav", [] (const juce::File& f) { const auto b = wavWithHeader (0, 0); f.replaceWithData (b.getData(), b.getSize()); }, "contains no audio" },
        { "surround.wav", [] (const juce::File& f) { writeAudio (f, { "WAV", 48000.0, 16, 6 }, 1.0, sine (0.5, 440.0, 48000.0)); }, "has 6 channels; only mono and stereo" },
    };

    ScratchFolder scratch;
    writeAudio (scratch / "good.wav", {}, 6.0, sine (0.5, 1000.0, 48000.0));
    // The good file goes first, so it is JSON entry 0 and case i is entry i + 1.
    std::vector<juce::String> files { scratch.path ("good.wav") };

    for (const auto& c : cases)
    {
        c.make (scratch / c.name);
        files.push_back (scratch.path (c.name));
    }

    for (const auto* command : { "analyze", "stage" })
    {
        SCOPED_TRACE (command);
        // A fresh copy for each command, since the command name has to come before the files and
        // must not pile up from one pass to the next.
        auto arguments = files;
        arguments.insert (arguments.begin(), { command, "--json" });
        if (juce::String (command) == "stage")
            arguments.insert (arguments.end(), { "--out", scratch.path ("out") });

        const auto run = runTool (arguments);

        // The exit status says how many failed; the good file was processed.
        EXPECT_EQ (run.status, (int) cases.size()) << run.err;
        const auto json = run.json();
        EXPECT_EQ ((int) json["failed"], (int) cases.size());
        EXPECT_TRUE ((bool) fileEntry (json, 0)["ok"]);
        EXPECT_NEAR ((double) fileEntry (json, 0)["learntGainDb"], -12.2, 0.051);

        const auto lines = run.errorLines();
        // Fatal on a mismatch, because the loop below indexes the lines by case.
        ASSERT_EQ (lines.size(), (int) cases.size()) << run.err;

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            SCOPED_TRACE (c.name);
            EXPECT_TRUE (lines[(int) i].contains (scratch.path (c.name))) << lines[(int) i];
            EXPECT_TRUE (lines[(int) i].contains (c.error)) << lines[(int) i];
            // Error lines exist only for failures, so they use i, whereas the JSON also lists the
            // good file and is one ahead.
            EXPECT_FALSE ((bool) fileEntry (json, (int) i + 1)["ok"]);
            EXPECT_TRUE (fileEntry (json, (int) i + 1)["error"].toString().contains (c.error));
        }
    }

    EXPECT_TRUE ((scratch / "out/good_staged.wav").existsAsFile());
    // Folders are counted too, so a refused input may leave nothing behind in the output folder.
    EXPECT_EQ ((scratch / "out").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (StageBadInput, ACutShortFileIsProcessedWithANote)
{
    // The header promises a second of audio, the file holds a tenth of it.
    ScratchFolder scratch;
    // 4800 frames of 4 bytes are 19200 bytes, a tenth of the 48000 frames in the header.
    const auto block = wavWithHeader (48000, 4800 * 4);
    (scratch / "cut.wav").replaceWithData (block.getData(), block.getSize());

    const auto run = runTool ({ "analyze", scratch.path ("cut.wav"), "--json" });
    EXPECT_EQ (run.status, 0) << run.err;
    EXPECT_TRUE (notesOf (fileEntry (run.json(), 0)).contains ("shorter than its header says"));
}

TEST (StageBadInput, NotANumberSamplesAreReportedAndKeptWhereTheFormatCanHoldThem)
{
    ScratchFolder scratch;
    const auto tone = sine (0.5, 1000.0, 48000.0);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // One bad sample per second, left channel only: 1234, 49234 and so on up to 241234, which
    // makes the 6 that the note must count. They must not disturb the learnt gain either.
    writeAudio (scratch / "nan.wav", { "WAV", 48000.0, 32, 2 }, 6.0,
                [&] (int ch, juce::int64 i) { return ch == 0 && i % 48000 == 1234 ? nan : tone (ch, i); });

    const auto staged = runTool ({ "stage", scratch.path ("nan.wav"), "--out", scratch.path ("out"), "--json", "--plot", scratch.path ("plots") });
    ASSERT_EQ (staged.status, 0) << staged.err;
    const auto entry = fileEntry (staged.json(), 0);
    EXPECT_TRUE (notesOf (entry).contains ("6 samples are NaN"));
    EXPECT_NEAR ((double) entry["learntGainDb"], -12.2, 0.051);

    // The float output keeps them where they were; the rest is gained as usual.
    const auto output = readAudio (scratch / "out/nan_staged.wav");
    // Taken from the report, so the exact comparison below also proves that the reported gain is
    // the one applied.
    const auto gain = linearGain ((double) entry["learntGainDb"]);
    for (int i = 0; i < output.samples.getNumSamples(); ++i)
    {
        const auto x = output.samples.getSample (0, i);
        if (i % 48000 == 1234)
            ASSERT_TRUE (std::isnan (x)) << i;
        else
            ASSERT_EQ (x, tone (0, i) * gain) << i;
    }

    // Integer output has no NaN: those samples are written as silence.
    const auto rendered = runTool ({ "render", scratch.path ("nan.wav"), "--out", scratch.path ("nan.flac"), "--gain", "0" });
    ASSERT_EQ (rendered.status, 0) << rendered.err;
    const auto flac = readAudio (scratch / "nan.flac");
    EXPECT_EQ (flac.integers[0][1234], 0);
    // The neighbouring sample must survive, so only the bad one is silenced.
    EXPECT_NE (flac.integers[0][1235], 0);
}

// The status stops at 100 while the error lines do not: 130 missing files give status 100 and 130
// lines.
TEST (StageBadInput, ExitStatusCountsFailuresUpToOneHundred)
{
    const std::vector<int> counts { 1, 3, 100, 130 };

    for (auto count : counts)
    {
        SCOPED_TRACE (count);
        std::vector<juce::String> arguments { "analyze" };
        for (int i = 0; i < count; ++i)
            arguments.push_back ("/nonexistent/take-" + juce::String (i) + ".wav");

        const auto run = runTool (arguments);
        EXPECT_EQ (run.status, std::min (count, 100));
        EXPECT_EQ (run.errorLines().size(), count);
    }
}

// A command line error exits with 101, one above the highest failure count, so a script can tell
// the two apart.
TEST (StageBadInput, CommandLinesThatCannotBeFollowed)
{
    struct Case
    {
        std::vector<juce::String> arguments;
        const char* error;
    };

    // None of the named inputs is created here. Status 101 rather than a count of 1 therefore
    // shows that the arguments are rejected before a missing file is counted as a failure.
    const std::vector<Case> cases {
        { {}, "" },
        { { "frobnicate" }, "unknown command" },
        { { "analyze" }, "needs at least one audio file" },
        { { "analyze", "a.wav", "--out", "x" }, "not an option of analyze" },
        { { "stage", "a.wav" }, "needs --out" },
        { { "stage", "a.wav", "--out" }, "--out needs a value" },
        { { "stage", "a.wav", "--out", "o", "--suffix", "../escape" }, "path separator" },
        { { "render", "a.wav", "b.wav", "--out", "c.wav" }, "exactly one file" },
        { { "render", "a.wav", "--out", "c.wav", "--auto", "--gain", "3" }, "either --auto or --gain" },
        { { "render", "a.wav", "--out", "c.wav", "--gain", "loud" }, "needs a number" },
        { { "render", "a.wav", "--out", "c.mp3" }, "extension must be one of" },
        { { "analyze", "a.wav", "--block", "0" }, "--block needs" },
        { { "analyze", "a.wav", "--jobs", "many" }, "--jobs needs" },
        { { "analyze", "a.wav", "--json=yes" }, "takes no value" },
        { { "demo" }, "needs --out" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::StringArray (c.arguments.data(), (int) c.arguments.size()).joinIntoString (" "));
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.status, 101);
        EXPECT_NE (run.err.find (c.error), std::string::npos) << run.err;
    }

    // Asking for help is a success, and its text goes to standard output instead of the error
    // stream.
    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_NE (help.out.find ("ostrel-stage analyze FILE"), std::string::npos);
}
} // namespace ostrel::stage::test
