// ostrel-stage render: a file processed as the plug-in processes it in real time.

#include "StageTestSupport.h"

namespace ostrel::stage::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr float kClipLevel = 0.8912509f; // -1 dBFS

float peakOf (const juce::AudioBuffer<float>& audio, double fromSeconds, double toSeconds, double rate)
{
    const auto start = (int) (fromSeconds * rate);
    const auto end = std::min (audio.getNumSamples(), (int) (toSeconds * rate));
    auto peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, start, end - start));
    return peak;
}

float toDb (float gain) { return juce::Decibels::gainToDecibels (gain, -100.0f); }
} // namespace

TEST (StageRender, AutoMovesTheGainAndHoldsTheOutputUnderMinusOneDbfs)
{
    struct Case
    {
        const char* name;
        double amplitude;
        float settledPeakDb;   // the output's peak once AUTO has settled
        bool clipped;          // the -1 dBFS clip was reached early on
    };

    // A sine's loudness reads its peak level (+0.18 dB), so AUTO settles its
    // output peak near -18.2 dBFS whatever the input level.
    const std::vector<Case> cases {
        { "sine at -6 dBFS", 0.5, -18.2f, false },
        { "sine at full scale", 1.0, -18.2f, true },
        { "sine at -30 dBFS", 0.0316, -18.2f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        writeAudio (scratch / "in.wav", { "WAV", kRate, 32, 2 }, 8.0, sine (c.amplitude, 1000.0, kRate));

        const auto run = runTool ({ "render", scratch.path ("in.wav"), "--out", scratch.path ("out.wav"), "--auto", "--json" });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto entry = fileEntry (run.json(), 0);
        EXPECT_EQ (entry["mode"].toString(), "auto");
        EXPECT_EQ ((bool) entry["clipEngaged"], c.clipped);

        const auto output = readAudio (scratch / "out.wav");
        ASSERT_EQ (output.samples.getNumSamples(), (int) (8 * kRate));
        EXPECT_TRUE (output.isFloat);

        // Never above the clip, and exactly at it when the input was too hot.
        const auto overall = peakOf (output.samples, 0.0, 8.0, kRate);
        EXPECT_LE (overall, kClipLevel);
        if (c.clipped)
            EXPECT_EQ (overall, kClipLevel);

        // The gain moved: the last seconds sit at AUTO's level.
        EXPECT_NEAR (toDb (peakOf (output.samples, 6.0, 8.0, kRate)), c.settledPeakDb, 0.25);
    }
}

TEST (StageRender, ManualGainIsExactAndUnclipped)
{
    struct Case
    {
        const char* gain;
        double expectedDb;   // the knob's 0.1 dB grid
        bool noted;          // --gain was moved onto the grid or into range
    };

    const std::vector<Case> cases {
        { "-6", -6.0, false }, { "+6", 6.0, false }, { "-3.14159", -3.1, true }, { "30", 24.0, true }, { "0", 0.0, false },
    };

    ScratchFolder scratch;
    writeAudio (scratch / "in.wav", { "WAV", kRate, 32, 2 }, 2.0, sine (0.7, 440.0, kRate));
    const auto input = readAudio (scratch / "in.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        const auto run = runTool ({ "render", scratch.path ("in.wav"), "--out", scratch.path ("out.wav"), "--gain", c.gain, "--json" });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto entry = fileEntry (run.json(), 0);
        EXPECT_EQ (entry["mode"].toString(), "manual");
        EXPECT_NEAR ((double) entry["gainDb"], c.expectedDb, 1.0e-6);
        EXPECT_EQ (notesOf (entry).contains ("set the knob"), c.noted);

        // Every sample times the one gain, from the first on; in MANUAL nothing clips.
        const auto output = readAudio (scratch / "out.wav");
        const auto gain = linearGain (c.expectedDb);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.samples.getNumSamples(); ++i)
                ASSERT_EQ (output.samples.getSample (ch, i), input.samples.getSample (ch, i) * gain) << ch << " " << i;
    }
}

TEST (StageRender, MonoStaysMonoAndTheOutputFormatFollowsTheExtension)
{
    struct Case
    {
        const char* out;
        const char* format;
        int bits;
    };

    const std::vector<Case> cases {
        { "out.wav", "WAV", 16 }, { "out.aiff", "AIFF", 16 }, { "out.flac", "FLAC", 16 },
    };

    ScratchFolder scratch;
    writeAudio (scratch / "voice.aif", { "AIFF", 44100.0, 16, 1 }, 3.0, sine (0.4, 220.0, 44100.0));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto run = runTool ({ "render", scratch.path ("voice.aif"), "--out", scratch.path (c.out) });
        ASSERT_EQ (run.status, 0) << run.err;
        const auto output = readAudio (scratch / c.out);
        EXPECT_TRUE (output.formatName.startsWith (c.format)) << output.formatName;
        EXPECT_EQ (output.channels, 1);
        EXPECT_EQ (output.bits, c.bits);
        EXPECT_EQ (output.sampleRate, 44100.0);
    }
}

TEST (StageRender, RefusesToWriteOverItsInput)
{
    ScratchFolder scratch;
    writeAudio (scratch / "in.wav", {}, 2.0, sine (0.5, 440.0, kRate));
    (scratch / "in.wav").createSymbolicLink (scratch / "alias.wav", true);
    const auto before = contentsOf (scratch / "in.wav");

    for (const auto* out : { "in.wav", "alias.wav", "./in.wav" })
    {
        SCOPED_TRACE (out);
        const auto run = runTool ({ "render", scratch.path ("in.wav"), "--out", scratch.path (out) });
        EXPECT_EQ (run.status, 1);
        EXPECT_EQ (run.errorLines().size(), 1) << run.err;
        EXPECT_TRUE (run.err.find ("refusing to write") != std::string::npos) << run.err;
        EXPECT_EQ (contentsOf (scratch / "in.wav"), before);
    }
}
} // namespace ostrel::stage::test
