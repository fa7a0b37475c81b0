// ostrel-stage analyze, run as a user runs it, on files whose answer is known.

#include "StageTestSupport.h"

#include <optional>

namespace ostrel::stage::test
{
namespace
{
constexpr double kRate = 48000.0;

double number (const juce::var& entry, const char* key) { return (double) entry[key]; }

double lampTotal (const juce::var& entry)
{
    auto total = 0.0;
    for (const auto* state : { "silent", "low", "matched", "high", "tooHigh", "clip" })
        total += (double) entry["lampSeconds"][state];
    return total;
}

// A steady sine after a stretch of digital silence.
Signal silenceThen (double silentSeconds, const Signal& then, double rate)
{
    const auto silent = (juce::int64) (silentSeconds * rate);
    return [=] (int ch, juce::int64 i) { return i < silent ? 0.0f : then (ch, i - silent); };
}
} // namespace

TEST (StageAnalyze, FilesWithKnownAnswers)
{
    struct Case
    {
        const char* name;
        AudioKind kind;
        double seconds;
        Signal signal;
        bool armed;
        double learntGainDb;        // gain_db after the stop
        double autoGainDb;          // where AUTO was when the transport stopped
        std::optional<bool> clip;   // the -1 dBFS clip engaged
    };

    // A sine of peak A reads about 20 log10 (A) + 0.18 dB of adaptive
    // loudness, so -6 dBFS (A = 0.5) is staged to about -18 - (-5.84) = -12.2 dB.
    const std::vector<Case> cases {
        { "sine-6dBFS-8s.wav", { "WAV", kRate, 24, 2 }, 8.0, sine (0.5, 1000.0, kRate), true, -12.2, -12.2, false },
        { "sine-6dBFS-3s.wav", { "WAV", kRate, 24, 2 }, 3.0, sine (0.5, 1000.0, kRate), false, 0.0, -12.2, false },
        { "sine-6dBFS-8s-mono.aif", { "AIFF", 44100.0, 16, 1 }, 8.0, sine (0.5, 1000.0, 44100.0), true, -12.2, -12.2, false },
        { "sine-0dBFS-8s.flac", { "FLAC", kRate, 24, 2 }, 8.0, sine (1.0, 440.0, kRate), true, -18.2, -18.2, true },
        { "silence-8s.wav", { "WAV", kRate, 16, 2 }, 8.0, [] (int, juce::int64) { return 0.0f; }, false, 0.0, 0.0, false },
        // Arming counts playback with signal: 4 s of silence first leave 4 s, not 8.
        { "late-music-8s.wav", { "WAV", kRate, 24, 2 }, 8.0, silenceThen (4.0, sine (0.5, 1000.0, kRate), kRate), false, 0.0, -12.2, {} },
        { "late-music-9.5s.wav", { "WAV", kRate, 24, 2 }, 9.5, silenceThen (4.0, sine (0.5, 1000.0, kRate), kRate), true, -12.2, -12.2, {} },
    };

    ScratchFolder scratch;
    std::vector<juce::String> arguments { "analyze", "--json" };

    for (const auto& c : cases)
    {
        writeAudio (scratch / c.name, c.kind, c.seconds, c.signal);
        arguments.push_back (scratch.path (c.name));
    }

    const auto run = runTool (arguments);
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_TRUE (run.err.empty()) << run.err;
    const auto json = run.json();
    ASSERT_EQ ((int) json["failed"], 0);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto entry = fileEntry (json, (int) i);
        SCOPED_TRACE (c.name);

        EXPECT_TRUE ((bool) entry["ok"]);
        EXPECT_EQ ((bool) entry["armed"], c.armed);
        EXPECT_EQ ((bool) entry["handedOver"], c.armed);
        // "About": the loudness of a sampled sine moves by a few hundredths of
        // a dB with rate and phase, which can tip the 0.1 dB grid either way.
        EXPECT_NEAR (number (entry, "learntGainDb"), c.learntGainDb, 0.101);
        EXPECT_NEAR (number (entry, "autoGainAtStopDb"), c.autoGainDb, 0.1);
        if (c.clip.has_value())
            EXPECT_EQ ((bool) entry["clipEngaged"], *c.clip);
        EXPECT_EQ ((int) entry["sampleRate"], (int) c.kind.sampleRate);
        EXPECT_EQ ((int) entry["channels"], c.kind.channels);
        EXPECT_NEAR (number (entry, "durationSeconds"), c.seconds, 1.0e-3);
        // The lamp was in some state for every block of the file.
        EXPECT_NEAR (lampTotal (entry), c.seconds, 0.01);
        // A file that did not arm says so.
        EXPECT_EQ (notesOf (entry).contains ("not armed"), ! c.armed);
    }

    // The steady sine: loudness as the engine measures it, peak -6 dBFS, and
    // the lamp MATCHED once the gain has settled.
    const auto sine8 = fileEntry (json, 0);
    EXPECT_NEAR (number (sine8, "loudnessDb"), -5.84, 0.1);
    EXPECT_NEAR (number (sine8, "peakDb"), -6.02, 0.05);
    EXPECT_NEAR (number (sine8, "maxPeakDb"), -6.02, 0.05);
    EXPECT_GT ((double) sine8["lampSeconds"]["matched"], 7.0);

    // Silence: the lamp never left Silent.
    EXPECT_NEAR ((double) fileEntry (json, 4)["lampSeconds"]["silent"], 8.0, 1.0e-3);

    // Full scale in AUTO: the output is held at -1 dBFS until the gain has come down.
    const auto loud = fileEntry (json, 3);
    EXPECT_GT ((juce::int64) loud["clippedSamples"], 0);
    EXPECT_NEAR (number (loud, "outputPeakDb"), -1.0, 0.01);
}

TEST (StageAnalyze, HostBlockSizeDoesNotChangeTheAnswer)
{
    ScratchFolder scratch;
    writeAudio (scratch / "sine.wav", {}, 8.0, sine (0.5, 1000.0, kRate));

    for (const auto* block : { "32", "512", "4096", "48000" })
    {
        SCOPED_TRACE (block);
        const auto run = runTool ({ "analyze", scratch.path ("sine.wav"), "--json", "--block", block });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto entry = fileEntry (run.json(), 0);
        EXPECT_TRUE ((bool) entry["armed"]);
        EXPECT_NEAR ((double) entry["learntGainDb"], -12.2, 0.051);
    }
}

TEST (StageAnalyze, ParallelRunsReportExactlyWhatOneWorkerReports)
{
    ScratchFolder scratch;
    std::vector<juce::String> files;

    for (int i = 0; i < 5; ++i)
    {
        const auto name = "tone-" + juce::String (i) + ".wav";
        writeAudio (scratch / name, {}, 6.0 + i, sine (0.1 + 0.15 * i, 200.0 * (i + 1), kRate));
        files.push_back (scratch.path (name));
    }

    auto serial = files;
    serial.insert (serial.begin(), { "analyze", "--json", "--jobs", "1" });
    auto parallel = files;
    parallel.insert (parallel.begin(), { "analyze", "--json", "--jobs", "5" });

    const auto one = runTool (serial);
    const auto five = runTool (parallel);
    ASSERT_EQ (one.status, 0) << one.err;
    EXPECT_EQ (one.out, five.out);
    EXPECT_EQ (five.status, 0);
}

TEST (StageAnalyze, TableShowsEveryFileAndItsLearntGain)
{
    ScratchFolder scratch;
    writeAudio (scratch / "long.wav", {}, 8.0, sine (0.5, 1000.0, kRate));
    writeAudio (scratch / "short.wav", {}, 2.0, sine (0.5, 1000.0, kRate));

    const auto run = runTool ({ "analyze", scratch.path ("long.wav"), scratch.path ("short.wav") });
    ASSERT_EQ (run.status, 0) << run.err;

    juce::StringArray lines;
    lines.addLines (juce::String (run.out));
    auto rowOf = [&lines] (const juce::String& name)
    {
        for (const auto& line : lines)
            if (line.startsWith (name))
                return line;
        return juce::String();
    };

    EXPECT_TRUE (lines[0].startsWith ("file")) << run.out;
    EXPECT_TRUE (lines[0].contains ("learnt dB"));
    const auto longLine = rowOf (scratch.path ("long.wav"));
    const auto shortLine = rowOf (scratch.path ("short.wav"));
    EXPECT_TRUE (longLine.contains ("-12.2") && longLine.contains ("yes")) << run.out;
    EXPECT_TRUE (shortLine.contains (" no ")) << run.out;
    EXPECT_TRUE (run.out.find ("not armed") != std::string::npos);
}

// The README's demo: the tool makes its own material and shows what AUTO did.
TEST (StageAnalyze, DemoFilesShowTheIntroRaiseTheChorusClipAndAShortSting)
{
    ScratchFolder scratch;
    const auto demo = runTool ({ "demo", "--out", scratch.path ("demo") });
    ASSERT_EQ (demo.status, 0) << demo.err;

    const auto song = scratch.path ("demo/demo-song.wav");
    const auto vocal = scratch.path ("demo/demo-vocal.aiff");
    const auto sting = scratch.path ("demo/demo-sting.flac");
    const auto run = runTool ({ "analyze", song, vocal, sting, "--json", "--plot", scratch.path ("plots") });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto json = run.json();

    const auto songEntry = fileEntry (json, 0);
    EXPECT_TRUE ((bool) songEntry["armed"]);
    EXPECT_TRUE ((bool) songEntry["clipEngaged"]);   // the chorus arrives with the intro's gain
    EXPECT_LT ((double) songEntry["learntGainDb"], -3.0);
    EXPECT_GT ((double) songEntry["lampSeconds"]["low"], 0.5);

    const auto vocalEntry = fileEntry (json, 1);
    EXPECT_EQ ((int) vocalEntry["channels"], 1);
    EXPECT_TRUE ((bool) vocalEntry["armed"]);
    EXPECT_GT ((double) vocalEntry["learntGainDb"], 0.0); // a quiet take is raised

    const auto stingEntry = fileEntry (json, 2);
    EXPECT_FALSE ((bool) stingEntry["armed"]);
    EXPECT_EQ ((double) stingEntry["learntGainDb"], 0.0);

    // One readable picture per file, kept for a person to look at.
    for (int i = 0; i < 3; ++i)
    {
        const juce::File plot (fileEntry (json, i)["plot"].toString());
        ASSERT_TRUE (plot.existsAsFile()) << plot.getFullPathName();
        const auto image = juce::ImageFileFormat::loadFrom (plot);
        EXPECT_EQ (image.getWidth(), 1400);
        EXPECT_EQ (image.getHeight(), 860);
        plot.copyFileTo (artifactFolder().getChildFile (plot.getFileName()));
    }
}

TEST (StageAnalyze, PlotsOfSameNamedFilesDoNotOverwriteEachOther)
{
    ScratchFolder scratch;
    (scratch / "a").createDirectory();
    (scratch / "b").createDirectory();
    writeAudio (scratch / "a/take.wav", {}, 1.0, sine (0.5, 500.0, kRate));
    writeAudio (scratch / "b/take.wav", {}, 1.0, sine (0.1, 500.0, kRate));

    const auto run = runTool ({ "analyze", scratch.path ("a/take.wav"), scratch.path ("b/take.wav"), "--json", "--plot",
                                scratch.path ("plots") });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto first = fileEntry (run.json(), 0)["plot"].toString();
    const auto second = fileEntry (run.json(), 1)["plot"].toString();
    EXPECT_NE (first, second);
    EXPECT_TRUE (juce::File (first).existsAsFile());
    EXPECT_TRUE (juce::File (second).existsAsFile());
}
} // namespace ostrel::stage::test
