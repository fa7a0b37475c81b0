/*
 * Draws one finished run as a picture and saves it as a PNG. The block trace is first reduced to
 * one value per pixel column, and the curves, the output envelope and the lamp band then read
 * those columns by index, so column i is the same moment in both panels. Painting goes from back
 * to front: frames and time grid, output envelope, dashed levels, curves, lamp band, legend. The
 * run's mode decides whether the items that exist only in AUTO appear. Drawing holds a
 * process-wide lock; encoding and writing the file happen after it is released.
 */
#include "Plot.h"

#include "Report.h"

#include <mutex>

namespace ostrel::stage
{
namespace
{
constexpr int kWidth = 1400;
constexpr int kHeight = 860;
// The margins leave 1400 - 84 - 28 = 1288 pixels for the time axis, which is also the number of
// columns the trace is reduced to. The left margin has to hold the dB labels and the rotated unit.
constexpr int kLeft = 84;
constexpr int kRight = 28;
constexpr float kTargetLevelDb = GainComputer::kTargetLevelDb;  // where AUTO puts the loudness
// Must stay in step with kAutoClipLevel: 10^(-1/20) is about 0.89125. The line drawn here and the
// clip marks, which come from that constant, would otherwise disagree.
constexpr float kClipLevelDb = -1.0f;                           // AUTO's output limit (kAutoClipLevel)

// Vertical ranges of the two panels.
constexpr float kLevelTopDb = 6.0f;
// The level panel spans 72 dB over 360 pixels, so 5 pixels per dB. Silence reported as -100 dB
// falls below the range and is drawn on the bottom edge.
constexpr float kLevelBottomDb = -66.0f;
constexpr float kGainTopDb = 24.0f;
constexpr float kGainBottomDb = -24.0f;

const juce::Colour kBackground (0xfff7f7f5);
const juce::Colour kPanel (0xffffffff);
const juce::Colour kGrid (0xffe3e3e0);
const juce::Colour kAxisText (0xff55575c);
const juce::Colour kTitle (0xff1d1f24);
const juce::Colour kInputRms (0xffa3a6ad);
const juce::Colour kLoudness (0xff2159c4);
const juce::Colour kOutputLevel (0xff168a3c);
// The leading 0x33 is alpha, about 20 percent, so the grid stays visible through the filled
// envelope.
const juce::Colour kOutputPeak (0x33168a3c);
const juce::Colour kTarget (0xffc2185b);
const juce::Colour kClip (0xffd32f2f);
const juce::Colour kGain (0xffe07b00);

// The lamp's colours, as the device shows them.
juce::Colour lampColour (int state)
{
    // The numbers must match the lamp states stored in the trace. State 0 takes the default, as
    // would any number outside 1...5, so there is a colour for whatever comes in.
    switch (state)
    {
        case 1: return juce::Colour (0xff2f5fe0);  // Low: blue
        case 2: return juce::Colour (0xff00c24a);  // MATCHED: green
        case 3: return juce::Colour (0xffc9a400);  // High: yellow
        case 4: return juce::Colour (0xffff7a00);  // TooHigh: orange
        case 5: return juce::Colour (0xffff1f1f);  // CLIP: red
        default: return juce::Colour (0xff3b3d42); // Silent: dark
    }
}

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

// The framework's font and glyph caches are shared; one picture at a time.
std::mutex& drawingLock()
{
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe. The mutex is not recursive, so code that holds it must not call
    // drawPlot again.
    static std::mutex lock;
    return lock;
}

// Per pixel column of the time axis: the blocks that end in it, reduced.
struct Columns
{
    std::vector<float> inputRms, loudness, gain, outputLevel, outputPeak;
    std::vector<int> lamp;
    std::vector<bool> clipped;
    // True only for columns in which a block really ended. Columns filled in later from a
    // neighbour keep false, which lets the drawing code tell a leading gap from real data.
    std::vector<bool> present;
};

// Buckets blocks by their end time, averages or maximises each bucket, then fills the gaps. At 48
// kHz with blocks of 512, a 32 s file has 3000 blocks for 1288 columns, so two or three share one;
// a 3 s file has only 282, so most columns are gaps.
Columns reduce (const RunResult& run, int width)
{
    Columns c;
    const auto n = (size_t) width;
    c.inputRms.assign (n, 0.0f);
    c.loudness.assign (n, 0.0f);
    c.gain.assign (n, 0.0f);
    c.outputLevel.assign (n, 0.0f);
    c.outputPeak.assign (n, -100.0f);
    c.lamp.assign (n, 0);
    c.clipped.assign (n, false);
    c.present.assign (n, false);

    std::vector<int> counts (n, 0);
    std::vector<std::array<int, kNumLampStates>> lampCounts (n);
    // The lower bound keeps the division below defined for a run of zero length.
    const auto duration = std::max (1.0e-9, run.getDurationSeconds());

    for (const auto& block : run.trace)
    {
        // With 1288 columns the last block ends at the full duration: 1288 - 0.5 = 1287.5, cut to
        // 1287, the last column. The clamp catches rounding at either end, so the index stays
        // valid.
        const auto column = (size_t) juce::jlimit (0, width - 1, (int) ((block.endSeconds / duration) * width - 0.5));
        const auto k = (float) counts[column]++;
        // Running mean, with k the number of blocks already in the column. With k = 2, a mean of
        // -20 and a new value of -26, the result is (-40 - 26) / 3 = -22. The decibel values
        // themselves are averaged, not the power.
        auto mean = [k] (float& into, float v) { into = (into * k + v) / (k + 1.0f); };

        mean (c.inputRms[column], block.inputRmsDb);
        mean (c.loudness[column], block.loudnessDb);
        mean (c.gain[column], block.gainDb);
        // The output level is derived, not measured: input RMS plus applied gain, so -30 dB with
        // +12 dB is drawn at -18. Clipping does not show in this curve, only in the measured
        // output peak and the clip marks.
        mean (c.outputLevel[column], block.inputRmsDb + block.gainDb);
        c.outputPeak[column] = std::max (c.outputPeak[column], block.outputPeakDb);
        ++lampCounts[column][(size_t) block.lamp];
        c.clipped[column] = c.clipped[column] || block.clipped;
        c.present[column] = true;
    }

    // The lamp colour of a column is the state it showed longest; columns
    // without a block of their own (short files) take the one before.
    auto last = (size_t) 0;
    auto seen = false;

    for (size_t i = 0; i < n; ++i)
    {
        if (c.present[i])
        {
            const auto& counts6 = lampCounts[i];
            // Counts blocks rather than seconds. On a tie max_element returns the first maximum,
            // so the lower state wins.
            c.lamp[i] = (int) (std::max_element (counts6.begin(), counts6.end()) - counts6.begin());
            last = i;
            seen = true;
        }
        else if (seen)
        {
            // The clip flag is deliberately not among the copied values: a clip mark stays in the
            // column where its block ended and is not stretched across the gap.
            c.inputRms[i] = c.inputRms[last];
            c.loudness[i] = c.loudness[last];
            c.gain[i] = c.gain[last];
            c.outputLevel[i] = c.outputLevel[last];
            c.outputPeak[i] = c.outputPeak[last];
            c.lamp[i] = c.lamp[last];
        }
    }

    return c;
}

// Maps decibels to pixels for one panel. topDb must be greater than bottomDb, since their
// difference is the divisor.
struct Panel
{
    juce::Rectangle<float> area;
    float topDb, bottomDb;

    float y (float db) const
    {
        // Clamping keeps curves inside the frame. In the level panel -18 dB lands at 96 + (6 + 18)
        // / 72 * 360 = 216; anything above +6 sits on the top edge.
        const auto clamped = juce::jlimit (bottomDb, topDb, db);
        return area.getY() + (topDb - clamped) / (topDb - bottomDb) * area.getHeight();
    }
};

void drawPanelFrame (juce::Graphics& g, const Panel& panel, float gridStepDb, float labelStepDb, const juce::String& unit)
{
    g.setColour (kPanel);
    g.fillRect (panel.area);

    g.setFont (font (13.0f));

    // Starts at the bottom value; the small margin keeps the topmost line despite rounding. Labels
    // go to multiples of labelStepDb, not to every second line from the bottom: with -66 at the
    // bottom and a step of 12, the first label is -60.
    for (auto db = panel.bottomDb; db <= panel.topDb + 0.01f; db += gridStepDb)
    {
        const auto y = panel.y (db);
        const auto labelled = std::fmod (std::abs (db), labelStepDb) < 0.01f;
        g.setColour (labelled ? kGrid.darker (0.08f) : kGrid);
        g.drawHorizontalLine ((int) std::round (y), panel.area.getX(), panel.area.getRight());

        if (labelled)
        {
            g.setColour (kAxisText);
            const auto text = (db > 0.0f ? "+" : "") + fixed (db, 0);
            g.drawText (text, juce::Rectangle<float> (0.0f, y - 8.0f, panel.area.getX() - 8.0f, 16.0f),
                        juce::Justification::centredRight);
        }
    }

    g.setColour (kAxisText);
    g.saveState();
    const auto centre = panel.area.getCentreY();
    // The unit is laid out horizontally around (16, centre) and turned a quarter
    // counter-clockwise, so it reads upwards. The saved state must be restored, or everything
    // drawn afterwards would be rotated too.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 16.0f, centre));
    g.drawText (unit, juce::Rectangle<float> (16.0f - 100.0f, centre - 9.0f, 200.0f, 18.0f), juce::Justification::centred);
    g.restoreState();

    g.setColour (kGrid.darker (0.25f));
    g.drawRect (panel.area, 1.0f);
}

// Expects one value per pixel column of the panel, placed at the pixel's centre. Columns before
// the first block are skipped because they hold only initial values; later gaps hold the previous
// value, so the line runs flat until the next block.
void drawLine (juce::Graphics& g, const Panel& panel, const Columns& c, const std::vector<float>& values,
               juce::Colour colour, float thickness)
{
    juce::Path path;
    auto started = false;

    for (size_t i = 0; i < values.size(); ++i)
    {
        if (! c.present[i] && ! started)
            continue;

        const auto x = panel.area.getX() + (float) i + 0.5f;
        const auto y = panel.y (values[i]);

        if (started)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);

        started = true;
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawDashed (juce::Graphics& g, const Panel& panel, float db, juce::Colour colour, float thickness)
{
    const float dashes[] { 7.0f, 5.0f };
    g.setColour (colour);
    g.drawDashedLine ({ panel.area.getX(), panel.y (db), panel.area.getRight(), panel.y (db) }, dashes, 2, thickness);
}

// Seconds between labelled ticks for a duration, about ten ticks.
double tickStep (double duration)
{
    // Picks the smallest step that gives at most 12 intervals. For 32 s, a step of 2 would give
    // 16, so 5 is taken, with labels from 0 to 30. The fallback of two hours serves durations
    // beyond twelve hours.
    for (auto step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0 })
        if (duration / step <= 12.0)
            return step;

    return 7200.0;
}

juce::String timeLabel (double seconds, double step)
{
    // With steps of a minute or more, 90 s reads as 1:30. Minutes are not carried into hours, so
    // two hours read as 120:00.
    if (step >= 60.0 || seconds >= 600.0)
    {
        const auto whole = (int) std::round (seconds);
        return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }

    return fixed (seconds, step < 1.0 ? 1 : 0);
}

// Draws one entry and moves x past it, so consecutive calls line up in a row; y is the vertical
// centre of the row. There is no wrapping, so the caller starts a new row itself. The font and
// colour are left changed.
void legendItem (juce::Graphics& g, float& x, float y, juce::Colour colour, const juce::String& text, bool swatch)
{
    if (swatch)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (x, y - 6.0f, 14.0f, 12.0f, 2.0f);
    }
    else
    {
        g.setColour (colour);
        g.fillRect (x, y - 1.5f, 22.0f, 3.0f);
    }

    x += swatch ? 20.0f : 28.0f;
    g.setColour (kAxisText);
    g.setFont (font (13.0f));
    const auto width = (float) juce::GlyphArrangement::getStringWidthInt (font (13.0f), text) + 4.0f;
    g.drawText (text, juce::Rectangle<float> (x, y - 9.0f, width, 18.0f), juce::Justification::centredLeft);
    x += width + 18.0f;
}
} // namespace

juce::Image drawPlot (const RunResult& run, const PlotLabels& labels)
{
    // Held until the function returns, since text is drawn from the titles down to the last legend
    // entry.
    const std::lock_guard<std::mutex> lock (drawingLock());

    juce::Image image (juce::Image::RGB, kWidth, kHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (kBackground);

    const auto automatic = run.mode == GainMode::automatic;
    const auto plotWidth = kWidth - kLeft - kRight;
    const auto left = (float) kLeft;

    // Titles.
    g.setColour (kTitle);
    g.setFont (font (22.0f, true));
    g.drawText (labels.title, juce::Rectangle<float> (left, 14.0f, (float) plotWidth, 28.0f), juce::Justification::centredLeft);
    g.setColour (kAxisText);
    g.setFont (font (14.0f));
    g.drawText (labels.subtitle, juce::Rectangle<float> (left, 42.0f, (float) plotWidth, 20.0f), juce::Justification::centredLeft);

    const Panel levels { { left, 96.0f, (float) plotWidth, 360.0f }, kLevelTopDb, kLevelBottomDb };
    const juce::Rectangle<float> lampBand (left, 478.0f, (float) plotWidth, 22.0f);
    const Panel gains { { left, 522.0f, (float) plotWidth, 200.0f }, kGainTopDb, kGainBottomDb };

    g.setColour (kTitle);
    g.setFont (font (14.0f, true));
    g.drawText ("Levels", juce::Rectangle<float> (left, 74.0f, 300.0f, 18.0f), juce::Justification::centredLeft);
    g.drawText ("Applied gain", juce::Rectangle<float> (left, 504.0f, 300.0f, 16.0f), juce::Justification::centredLeft);

    drawPanelFrame (g, levels, 6.0f, 12.0f, "dBFS");
    drawPanelFrame (g, gains, 6.0f, 12.0f, "dB");

    const auto c = reduce (run, plotWidth);

    // Time grid, through both panels.
    const auto duration = run.getDurationSeconds();
    const auto step = tickStep (duration);
    g.setFont (font (13.0f));

    // The tiny margin keeps a last tick that falls exactly on the end of the file, even after
    // rounding in the repeated addition. A run of zero length gets the single tick at 0.
    for (auto t = 0.0; t <= duration + 1.0e-9; t += step)
    {
        const auto x = left + (float) (t / std::max (duration, 1.0e-9) * plotWidth);

        for (const auto* panel : { &levels, &gains })
        {
            g.setColour (kGrid);
            g.drawVerticalLine ((int) std::round (x), panel->area.getY() + 1.0f, panel->area.getBottom() - 1.0f);
        }

        g.setColour (kAxisText);
        g.drawText (timeLabel (t, step), juce::Rectangle<float> (x - 40.0f, gains.area.getBottom() + 4.0f, 80.0f, 16.0f),
                    juce::Justification::centredTop);
    }

    g.drawText (step >= 60.0 || duration >= 600.0 ? "time (min:s)" : "time (s)",
                juce::Rectangle<float> (left, gains.area.getBottom() + 22.0f, (float) plotWidth, 16.0f),
                juce::Justification::centredTop);

    // Output peak as a shaded envelope under everything else.
    {
        juce::Path envelope;
        const auto bottom = levels.area.getBottom();
        envelope.startNewSubPath (left, bottom);

        // The polygon starts and ends on the panel's bottom edge, so that closing it fills the
        // area beneath the peaks.
        for (size_t i = 0; i < c.outputPeak.size(); ++i)
            envelope.lineTo (left + (float) i + 0.5f, c.present[i] || i > 0 ? levels.y (c.outputPeak[i]) : bottom);

        envelope.lineTo (left + (float) plotWidth, bottom);
        envelope.closeSubPath();
        g.setColour (kOutputPeak);
        g.fillPath (envelope);
    }

    drawDashed (g, levels, kTargetLevelDb, kTarget, 1.6f);
    if (automatic)
        drawDashed (g, levels, kClipLevelDb, kClip, 1.0f);

    drawLine (g, levels, c, c.inputRms, kInputRms, 1.2f);
    if (automatic)
        drawLine (g, levels, c, c.loudness, kLoudness, 2.2f);
    drawLine (g, levels, c, c.outputLevel, kOutputLevel, 2.2f);

    g.setFont (font (12.5f, true));
    g.setColour (kTarget);
    // The wording is literal while its position follows kTargetLevelDb, so a change of that
    // constant has to be carried over to this text.
    g.drawText ("target -18 dBFS", juce::Rectangle<float> (levels.area.getRight() - 130.0f, levels.y (kTargetLevelDb) - 17.0f, 124.0f, 15.0f),
                juce::Justification::centredRight);
    if (automatic)
    {
        g.setColour (kClip);
        g.drawText ("AUTO clip -1 dBFS", juce::Rectangle<float> (levels.area.getRight() - 150.0f, levels.y (kClipLevelDb) + 2.0f, 144.0f, 15.0f),
                    juce::Justification::centredRight);
    }

    // The lamp, one colour per column, with the clip marked above it.
    for (size_t i = 0; i < c.lamp.size(); ++i)
    {
        if (! c.present[i] && i == 0)
            continue;

        g.setColour (lampColour (c.lamp[i]));
        g.fillRect (lampBand.getX() + (float) i, lampBand.getY(), 1.0f, lampBand.getHeight());

        if (c.clipped[i])
        {
            g.setColour (kClip);
            g.fillRect (lampBand.getX() + (float) i, lampBand.getY() - 5.0f, 1.0f, 4.0f);
        }
    }

    g.setColour (kGrid.darker (0.25f));
    g.drawRect (lampBand, 1.0f);
    g.setColour (kAxisText);
    g.setFont (font (13.0f));
    g.drawText ("lamp", juce::Rectangle<float> (0.0f, lampBand.getY(), left - 8.0f, lampBand.getHeight()), juce::Justification::centredRight);

    // Gain, and in AUTO the gain it learnt.
    g.setColour (kGrid.darker (0.2f));
    g.drawHorizontalLine ((int) std::round (gains.y (0.0f)), gains.area.getX(), gains.area.getRight());
    drawLine (g, gains, c, c.gain, kGain, 2.2f);

    g.setFont (font (12.5f, true));
    if (automatic)
    {
        // The dashed line is gain_db after the transport stop, while the solid curve is the gain
        // applied block by block. Without a hand-over the parameter keeps its earlier value, hence
        // the other wording.
        drawDashed (g, gains, run.gainDb, kTitle.withAlpha (0.55f), 1.2f);
        const auto text = run.handedOver ? "learnt gain " + fixed (run.gainDb, 1) + " dB"
                                         : "not armed: gain_db stays " + fixed (run.gainDb, 1) + " dB";
        const auto y = gains.y (run.gainDb);
        // The text moves below the line when 17 pixels above would leave the panel. At 200 pixels
        // for 48 dB that happens from about +19.9 dB upwards.
        const auto above = y - 17.0f > gains.area.getY();
        g.setColour (kTitle);
        g.drawText (text, juce::Rectangle<float> (gains.area.getRight() - 300.0f, above ? y - 17.0f : y + 2.0f, 294.0f, 15.0f),
                    juce::Justification::centredRight);
    }

    // Legend.
    auto x = left;
    auto y = gains.area.getBottom() + 58.0f;
    if (automatic)
        legendItem (g, x, y, kLoudness, "input loudness (adaptive, 10 s)", false);
    legendItem (g, x, y, kInputRms, "input RMS (300 ms)", false);
    legendItem (g, x, y, kOutputLevel, "output level", false);
    // Uses a stronger alpha than the envelope itself, so that the small swatch is easy to see on
    // the background.
    legendItem (g, x, y, kOutputPeak.withAlpha (0.5f), "output peak", true);
    legendItem (g, x, y, kGain, "applied gain", false);
    legendItem (g, x, y, kTarget, "target", false);

    x = left;
    y += 26.0f;
    g.setColour (kAxisText);
    g.setFont (font (13.0f, true));
    g.drawText ("lamp:", juce::Rectangle<float> (x, y - 9.0f, 44.0f, 18.0f), juce::Justification::centredLeft);
    x += 46.0f;

    for (int state = 0; state < kNumLampStates; ++state)
        legendItem (g, x, y, lampColour (state), lampName (state) + " " + fixed (run.lampSeconds[(size_t) state], 1) + " s", true);

    if (automatic)
        legendItem (g, x, y, kClip, run.clipEngaged ? "clip engaged (marks above the lamp)" : "clip not engaged", false);

    return image;
}

// Writes to a temporary file beside the target and swaps it in only once complete. A failed write
// therefore leaves an existing picture untouched, and the TemporaryFile object removes its own
// file when it goes out of scope.
bool writePlot (const juce::File& target, const RunResult& run, const PlotLabels& labels, juce::String& error)
{
    const auto image = drawPlot (run, labels);
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        // The stream lives in its own scope so that it is closed before the swap below; Windows
        // can refuse to move a file that is still open.
        auto stream = temporary.getFile().createOutputStream();
        juce::PNGImageFormat png;

        if (stream == nullptr || stream->failedToOpen() || ! png.writeImageToStream (image, *stream))
        {
            error = "could not write the plot " + target.getFullPathName();
            return false;
        }

        // Output is buffered, so an error such as a full disk may surface only at the flush. The
        // status has to be checked after it, not before.
        stream->flush();

        if (stream->getStatus().failed())
        {
            error = "could not write the plot " + target.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";
            return false;
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "could not move the plot to " + target.getFullPathName();
        return false;
    }

    return true;
}
} // namespace ostrel::stage
