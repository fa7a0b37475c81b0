// ostrel-stage stage: the learnt gain written into new files, as a constant,
// in the input's own format, never over an input.

#include "StageTestSupport.h"

#include <random>

namespace ostrel::stage::test
{
namespace
{
// A few partials and some noise, peaking near -6 dBFS, different on each channel.
Signal programme (double rate, unsigned seed)
{
    // The generator and the distribution sit behind shared pointers because the returned lambda
    // has a const call operator and std::function may copy it; all copies then advance one state.
    // The noise therefore follows the order of the calls, not the sample index: writeAudio takes
    // up to 4096 samples of one channel, then the next channel's. Build a new Signal with the same
    // seed to repeat a take.
    auto random = std::make_shared<std::mt19937> (seed);
    auto noise = std::make_shared<std::normal_distribution<float>> (0.0f, 0.02f);

    return [=] (int ch, juce::int64 i)
    {
        const auto t = (double) i / rate;
        // The channel number is added as a phase in radians, to the 220 Hz partial only. The
        // amplitudes sum to at most 0.42 (about -7.5 dBFS), which leaves the noise to bring the
        // peak near 0.5.
        const auto x = 0.22 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + ch)
                     + 0.12 * std::sin (juce::MathConstants<double>::twoPi * 1375.0 * t)
                     + 0.08 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t) * std::sin (juce::MathConstants<double>::twoPi * 90.0 * t);
        return (float) x + (*noise) (*random);
    };
}

// Largest distance between output and input x gain, in output steps (or in
// float units for floating-point files).
double worstError (const AudioData& input, const AudioData& output, float gain)
{
    // Stays at 0.0 when the output has no channels, as after a failed read, so a caller must make
    // sure there is audio before it trusts a small result.
    auto worst = 0.0;

    // The loops are bounded by the output, and the input is read at the same indices: it needs at
    // least as many channels and samples.
    for (int ch = 0; ch < output.channels; ++ch)
    {
        for (int i = 0; i < output.samples.getNumSamples(); ++i)
        {
            // The output's kind picks the branch. An integer input may be compared with a float
            // output through its float samples, but an integer output needs an input with stored
            // integers too.
            if (output.isFloat)
            {
                // The product is kept as a float, so an output made by the same single
                // multiplication can match with an error of exactly 0.
                const auto expected = input.samples.getSample (ch, i) * gain;
                worst = std::max (worst, (double) std::abs (output.samples.getSample (ch, i) - expected));
            }
            else
            {
                // The expected value is left unrounded. A stored 1001 at gain 0.5 expects 500.5,
                // so 500 and 501 are both 0.5 steps away, which is why correct rounding still
                // needs a tolerance of half a step.
                const auto expected = (double) input.integers[(size_t) ch][(size_t) i] * gain;
                worst = std::max (worst, std::abs ((double) output.integers[(size_t) ch][(size_t) i] - expected));
            }
        }
    }

    return worst;
}

juce::String extensionOf (const juce::String& format)
{
    // Any other name gets .wav, the same fallback as makeFormat, so a file's name and its contents
    // agree.
    return format == "AIFF" ? ".aiff" : format == "FLAC" ? ".flac" : ".wav";
}
} // namespace

// All the takes go through one run, so sample rates, depths and channel counts change from file to
// file within a single process.
TEST (StageWrite, LearntGainIsAppliedAsAConstantInTheInputsOwnFormat)
{
    struct Case
    {
        AudioKind kind;
        double tolerance; // output steps: rounding to the nearest step, plus the float engine's own rounding at 24 bits
    };

    // At 8 and 16 bits the tolerance is half a step plus a little slack. A float has 24
    // significant bits, so at 24 bits its own rounding is no longer small against a step. The
    // 32-bit WAV is floating point and must match exactly.
    const std::vector<Case> cases {
        { { "WAV", 48000.0, 16, 2 }, 0.501 },  { { "WAV", 44100.0, 24, 2 }, 1.0 },
        { { "WAV", 96000.0, 32, 2 }, 0.0 },    { { "WAV", 48000.0, 8, 1 }, 0.501 },
        { { "AIFF", 44100.0, 16, 1 }, 0.501 }, { { "AIFF", 48000.0, 24, 2 }, 1.0 },
        { { "FLAC", 48000.0, 16, 2 }, 0.501 }, { { "FLAC", 96000.0, 24, 1 }, 1.0 },
    };

    ScratchFolder scratch;
    // An odd host block size: blocks straddle every boundary of the file's decoding.
    std::vector<juce::String> arguments { "stage", "--json", "--out", scratch.path ("staged"), "--block", "441" };
    // The bytes of each input before the run, in the order of the cases.
    std::vector<juce::MemoryBlock> originals;

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& kind = cases[i].kind;
        // The index keeps takes of the same format apart. The checking loop rebuilds this name
        // with the same expression, so change both together.
        const auto name = "take-" + juce::String ((int) i) + extensionOf (kind.format);
        writeAudio (scratch / name, kind, 6.0, programme (kind.sampleRate, (unsigned) i + 1));
        // The order of the arguments matters: the entry for case i is looked up at index i of the
        // JSON.
        arguments.push_back (scratch.path (name));
        originals.push_back (contentsOf (scratch / name));
    }

    const auto run = runTool (arguments);
    ASSERT_EQ (run.status, 0) << run.err;
    const auto json = run.json();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto name = "take-" + juce::String ((int) i) + extensionOf (c.kind.format);
        SCOPED_TRACE ((name + " " + c.kind.format + " " + juce::String (c.kind.bits)).toStdString());
        const auto entry = fileEntry (json, (int) i);

        // NAME_staged.EXT in the output folder, the input left as it was.
        const auto expectedOutput = scratch / ("staged/take-" + juce::String ((int) i) + "_staged" + extensionOf (c.kind.format));
        EXPECT_EQ (entry["output"].toString(), expectedOutput.getFullPathName());
        EXPECT_TRUE ((bool) entry["written"]);
        EXPECT_EQ (contentsOf (scratch / name), originals[i]);

        const auto input = readAudio (scratch / name);
        const auto output = readAudio (expectedOutput);
        // readAudio returns an empty result when it can't open a file, and worstError would then
        // report 0.0 and pass.
        ASSERT_GT (output.channels, 0);

        // Same format, rate, depth, channels and length.
        EXPECT_EQ (output.formatName, input.formatName);
        EXPECT_EQ (output.sampleRate, c.kind.sampleRate);
        EXPECT_EQ (output.bits, c.kind.bits);
        EXPECT_EQ (output.isFloat, c.kind.bits == 32);
        EXPECT_EQ (output.channels, c.kind.channels);
        EXPECT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());

        // The gain written is the gain learnt, and it is one constant from the
        // first sample to the last.
        const auto learnt = (double) entry["learntGainDb"];
        EXPECT_TRUE ((bool) entry["armed"]);
        // Compared without a tolerance: the two reported numbers must be the same value, not
        // merely close.
        EXPECT_EQ ((double) entry["appliedGainDb"], learnt);
        // Rules out a plain copy: with a learnt gain of 0 dB, an output identical to its input
        // would pass the error check below.
        EXPECT_LT (learnt, -3.0);
        // linearGain puts the parsed number back on the parameter's 0.1 dB grid, which gives the
        // exact float to multiply by. The zero tolerance of the float case depends on that.
        EXPECT_LE (worstError (input, output, linearGain (learnt)), c.tolerance);
    }
}

TEST (StageWrite, FloatOutputWhereTheFormatHasIt)
{
    struct Case
    {
        const char* format;
        int outputBits;
        bool outputFloat;
        bool noted;
    };

    // Each input is 16-bit, so 24 in the last two rows can't simply be the input's depth carried
    // over.
    const std::vector<Case> cases {
        { "WAV", 32, true, false },
        { "AIFF", 24, false, true },   // the AIFF writer has no floating-point samples
        { "FLAC", 24, false, true },   // nor has FLAC
    };

    ScratchFolder scratch;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        const auto name = juce::String ("take") + extensionOf (c.format);
        writeAudio (scratch / name, { c.format, 48000.0, 16, 2 }, 6.0, programme (48000.0, 9));

        const auto run = runTool ({ "stage", scratch.path (name), "--out", scratch.path ("out"), "--float", "--json" });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto entry = fileEntry (run.json(), 0);
        // The output is opened at the path the tool reports, so this also checks that the reported
        // path leads to the file.
        const auto output = readAudio (juce::File (entry["output"].toString()));

        EXPECT_EQ (output.bits, c.outputBits);
        EXPECT_EQ (output.isFloat, c.outputFloat);
        EXPECT_EQ ((int) entry["outputBitsPerSample"], c.outputBits);
        EXPECT_EQ (notesOf (entry).contains ("no floating-point"), c.noted);
    }
}

// A quiet take with sharp peaks is raised: beyond full scale the integer
// output must clip (and says so), the float output keeps every sample.
TEST (StageWrite, PeaksBeyondFullScaleAreClippedOnlyInIntegerOutput)
{
    ScratchFolder scratch;
    const auto rate = 48000.0;
    // A sine at -21.4 dBFS with a click at -0.1 dBFS twice a second: the
    // clicks set the loudness gate, the sine sets the loudness.
    const auto quiet = sine (0.085, 300.0, rate);
    // One sample in every 24000 is the click, at 100, 24100 and so on, on both channels alike.
    writeAudio (scratch / "hot.wav", { "WAV", rate, 16, 2 }, 7.0,
                [&] (int ch, juce::int64 i) { return i % 24000 == 100 ? 0.99f : quiet (ch, i); });

    // Both runs would name their output hot_staged.wav, so each has a folder of its own.
    const auto integer = runTool ({ "stage", scratch.path ("hot.wav"), "--out", scratch.path ("int"), "--json" });
    const auto floating = runTool ({ "stage", scratch.path ("hot.wav"), "--out", scratch.path ("float"), "--json", "--float" });
    ASSERT_EQ (integer.status, 0) << integer.err;
    ASSERT_EQ (floating.status, 0) << floating.err;

    const auto intEntry = fileEntry (integer.json(), 0);
    const auto floatEntry = fileEntry (floating.json(), 0);
    const auto learnt = (double) intEntry["learntGainDb"];
    // At 0.5 dB the 0.99 click already reaches about 1.05, so above this limit the clicks are sure
    // to pass full scale.
    ASSERT_GT (learnt, 0.5) << "the quiet take should be raised";
    // Samples in an integer file can't pass full scale, so a figure above 0 dB has to describe the
    // peak before clipping.
    EXPECT_GT ((double) intEntry["writtenPeakDb"], 0.0);

    EXPECT_GT ((juce::int64) intEntry["clippedOnWrite"], 0);
    EXPECT_TRUE (notesOf (intEntry).contains ("--float"));
    EXPECT_EQ ((juce::int64) floatEntry["clippedOnWrite"], 0);

    const auto input = readAudio (scratch / "hot.wav");
    const auto output = readAudio (juce::File (floatEntry["output"].toString()));
    EXPECT_GT (output.samples.getMagnitude (0, output.samples.getNumSamples()), 1.0f);
    // The gain comes from the integer run's entry, so an exact match also shows that both runs
    // settled on the same gain.
    EXPECT_EQ (worstError (input, output, linearGain (learnt)), 0.0);
}

// Three seconds is expected to be too short to arm, where the six-second takes above do. The file
// must still be written, at 0 dB.
TEST (StageWrite, UnarmedFileIsWrittenAtTheUnchangedGain)
{
    ScratchFolder scratch;
    writeAudio (scratch / "short.flac", { "FLAC", 48000.0, 24, 2 }, 3.0, programme (48000.0, 3));

    const auto run = runTool ({ "stage", scratch.path ("short.flac"), "--out", scratch.path ("out"), "--json" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto entry = fileEntry (run.json(), 0);
    EXPECT_FALSE ((bool) entry["armed"]);
    EXPECT_EQ ((double) entry["appliedGainDb"], 0.0);
    EXPECT_TRUE (notesOf (entry).contains ("not armed"));

    const auto input = readAudio (scratch / "short.flac");
    const auto output = readAudio (scratch / "out/short_staged.flac");
    // Compares the stored values of every channel, so a difference of one step, or in length,
    // fails.
    EXPECT_EQ (output.integers, input.integers);
}

TEST (StageWrite, DryRunWritesNothingAndSaysWhatItWouldWrite)
{
    ScratchFolder scratch;
    // The empty braces take AudioKind's defaults, a 24-bit stereo WAV at 48 kHz, which is the rate
    // given to programme.
    writeAudio (scratch / "take.wav", {}, 6.0, programme (48000.0, 5));

    const auto run = runTool ({ "stage", scratch.path ("take.wav"), "--out", scratch.path ("out"), "--dry-run", "--json",
                                "--suffix", "-gs" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto entry = fileEntry (run.json(), 0);
    EXPECT_FALSE ((bool) entry["written"]);
    EXPECT_EQ (entry["output"].toString(), scratch.path ("out/take-gs.wav"));
    EXPECT_FALSE ((scratch / "out").exists());

    // Without --json the tool prints its table, which has to mark the run as dry as well.
    const auto table = runTool ({ "stage", scratch.path ("take.wav"), "--out", scratch.path ("out"), "--dry-run" });
    EXPECT_NE (table.out.find ("(dry run)"), std::string::npos) << table.out;
    EXPECT_FALSE ((scratch / "out").exists());
}

TEST (StageWrite, NeverWritesOverAnInput)
{
    struct Case
    {
        const char* name;
        // A function and not a list, because the paths depend on a scratch folder that is made
        // anew for each case.
        std::function<std::vector<juce::String> (const ScratchFolder&)> arguments;
        // Serves both as the expected exit status and as the expected number of error lines.
        int status;                        // files refused
        std::vector<const char*> written;  // outputs that must exist afterwards
    };

    // A refusal stops only the file concerned. In the second case a.wav would become a_staged.wav,
    // itself an input, and is refused, while a_staged.wav still becomes a_staged_staged.wav.
    const std::vector<Case> cases {
        { "output folder is the input folder, no suffix",
          [] (const ScratchFolder& s) { return std::vector<juce::String> { "stage", s.path ("in/a.wav"), "--out", s.path ("in"), "--suffix", "" }; },
          1, {} },
        { "one input is another's output name",
          [] (const ScratchFolder& s) { return std::vector<juce::String> { "stage", s.path ("in/a.wav"), s.path ("in/a_staged.wav"), "--out", s.path ("in") }; },
          1, { "in/a_staged_staged.wav" } },
        { "output folder is a link to the input folder",
          [] (const ScratchFolder& s) { return std::vector<juce::String> { "stage", s.path ("in/a.wav"), "--out", s.path ("link"), "--suffix", "" }; },
          1, {} },
        { "the same file named twice",
          [] (const ScratchFolder& s) { return std::vector<juce::String> { "stage", s.path ("in/a.wav"), s.path ("in/../in/a.wav"), "--out", s.path ("out") }; },
          1, { "out/a_staged.wav" } },
        { "two inputs with one name, one output folder",
          [] (const ScratchFolder& s) { return std::vector<juce::String> { "stage", s.path ("in/a.wav"), s.path ("other/a.wav"), "--out", s.path ("out") }; },
          1, { "out/a_staged.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        (scratch / "in").createDirectory();
        (scratch / "other").createDirectory();
        // The three inputs use different seeds, so one written over another would change the bytes
        // compared below.
        writeAudio (scratch / "in/a.wav", {}, 6.0, programme (48000.0, 1));
        writeAudio (scratch / "in/a_staged.wav", {}, 6.0, programme (48000.0, 2));
        writeAudio (scratch / "other/a.wav", {}, 6.0, programme (48000.0, 3));
        (scratch / "in").createSymbolicLink (scratch / "link", true);

        const auto before = { contentsOf (scratch / "in/a.wav"), contentsOf (scratch / "in/a_staged.wav"),
                              contentsOf (scratch / "other/a.wav") };

        const auto run = runTool (c.arguments (scratch));
        EXPECT_EQ (run.status, c.status) << run.out << run.err;

        // One line per refused file, naming what it would have overwritten.
        const auto errors = run.errorLines();
        EXPECT_EQ (errors.size(), c.status) << run.err;
        for (const auto& line : errors)
            EXPECT_TRUE (line.contains ("refusing to write")) << line;

        const auto after = { contentsOf (scratch / "in/a.wav"), contentsOf (scratch / "in/a_staged.wav"),
                             contentsOf (scratch / "other/a.wav") };
        // std::equal is given no end for the second list, so both lists must hold the same files
        // in the same order.
        EXPECT_TRUE (std::equal (before.begin(), before.end(), after.begin()));

        for (const auto* path : c.written)
            EXPECT_TRUE ((scratch / path).existsAsFile()) << path;

        // Nothing half-written is left behind.
        EXPECT_EQ ((scratch / "in").findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
    }
}

// An existing file at the output path is no reason to refuse when it isn't one of the inputs.
TEST (StageWrite, ARunReplacesItsOwnEarlierOutput)
{
    ScratchFolder scratch;
    writeAudio (scratch / "take.wav", {}, 6.0, programme (48000.0, 4));
    (scratch / "out").createDirectory();
    (scratch / "out/take_staged.wav").replaceWithText ("an older result");

    const auto run = runTool ({ "stage", scratch.path ("take.wav"), "--out", scratch.path ("out") });
    ASSERT_EQ (run.status, 0) << run.err;
    // The older file was text, which reads as no audio at all, so finding all 288000 samples
    // proves it was replaced.
    EXPECT_EQ (readAudio (scratch / "out/take_staged.wav").samples.getNumSamples(), 6 * 48000);
}
} // namespace ostrel::stage::test
