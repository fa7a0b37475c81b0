/*
 * Synthesizes three short pieces of audio from oscillators and noise and writes them as WAV, AIFF
 * and FLAC. The song is built from six full-length stems, which are mixed section by section,
 * scaled to a target RMS level and cross-faded into one buffer; the vocal line and the sting are
 * computed directly, sample by sample. Times are kept in seconds and converted with the sample
 * rate, so a piece lasts equally long at another rate. Finished buffers go through OutputFile in
 * blocks and are committed only after the last one.
 */
#include "DemoSignal.h"

#include "AudioFiles.h"

#include <array>
#include <cmath>
#include <random>

namespace ostrel::stage
{
namespace
{
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
constexpr double kBeatSeconds = 0.5;          // 120 bpm
constexpr double kBarSeconds = 4 * kBeatSeconds;
// 16 bars of 2 seconds make 32 seconds, the end of the last section in makeDemoSong; the two have
// to change together.
constexpr int kSongBars = 16;

// Equal temperament around note 69 at 440 Hz: 12 notes down, note 57, gives 220 Hz. Fractions are
// allowed, which the vocal's glide relies on.
double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// One cycle of a tone made of harmonics, read with linear interpolation.
class Wavetable
{
public:
    // The first amplitude belongs to the fundamental, the second to twice its frequency, and so
    // on. The sum is not normalized, so a table can peak above 1 and the callers scale it down.
    explicit Wavetable (std::initializer_list<double> harmonicAmplitudes)
    {
        for (size_t i = 0; i < kSize; ++i)
        {
            auto x = 0.0;
            auto h = 1;

            for (auto amplitude : harmonicAmplitudes)
                x += amplitude * std::sin (kTwoPi * h++ * (double) i / kSize);

            table[i] = (float) x;
        }

        // One extra point repeats the start of the cycle, so that at() can read index + 1 from the
        // last step, 2047, without a test.
        table[kSize] = table[0];
    }

    // phase in cycles, 0...1
    float at (double phase) const
    {
        // A phase of 0.25 lands on entry 512. The phase must stay below 1, because 1.0 would give
        // index 2048 and read past the extra point.
        const auto position = phase * kSize;
        const auto index = (size_t) position;
        const auto fraction = (float) (position - (double) index);
        return table[index] + fraction * (table[index + 1] - table[index]);
    }

private:
    static constexpr size_t kSize = 2048;
    std::array<float, kSize + 1> table {};
};

struct Oscillator
{
    double phase = 0.0;

    float next (const Wavetable& table, double hz, double sampleRate)
    {
        // The value is read before the phase moves, so a new oscillator starts at the beginning of
        // the cycle, where these sine sums are zero.
        const auto value = table.at (phase);
        phase += hz / sampleRate;
        // Keeps the phase in the range at() needs. The fraction is kept rather than reset to zero,
        // so the pitch does not drift.
        phase -= std::floor (phase);
        return value;
    }
};

// Adds a gained copy of `source` over samples [first, last) into `mix`,
// fading in and out over `ramp` samples at the two ends, so that
// neighbouring sections cross-fade.
void mixSection (juce::AudioBuffer<float>& mix, const juce::AudioBuffer<float>& source, int first, int last, int ramp, float gain)
{
    for (int ch = 0; ch < mix.getNumChannels(); ++ch)
    {
        auto* out = mix.getWritePointer (ch);
        const auto* in = source.getReadPointer (ch);

        for (int i = first; i < last; ++i)
        {
            // Distance to the nearer end, 0 at both the first and the last sample. With a ramp of
            // 960, a sample 480 in from an end gets half the gain. A ramp of 0 never reaches the
            // division.
            const auto edge = std::min (i - first, last - 1 - i);
            const auto fade = edge < ramp ? (float) edge / (float) ramp : 1.0f;
            out[i] += gain * fade * in[i];
        }
    }
}

// One level for all channels together, over samples [start, end). The squares are summed in double
// because a section holds hundreds of thousands of them.
float rmsOf (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    auto sum = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);

    // An empty range divides by 1 instead of 0 and gives a level of 0.
    const auto count = (double) std::max (1, (end - start) * buffer.getNumChannels());
    return (float) std::sqrt (sum / count);
}

// The parts of the song, each over the whole length at a working level.
struct SongStems
{
    juce::AudioBuffer<float> pad, bass, kick, snare, hats, lead;
};

// Fills the stems one after another on the same time grid, so that sections can combine them at
// equal sample positions. Both channels are written throughout, including for the parts that are
// mono in character.
SongStems makeStems (double rate, int length)
{
    SongStems s;
    for (auto* b : { &s.pad, &s.bass, &s.kick, &s.snare, &s.hats, &s.lead })
    {
        b->setSize (2, length);
        b->clear();
    }

    // The fixed seed gives the same noise on each run. Snare and hats draw from this one sequence,
    // so adding or reordering draws changes the sound of both.
    std::mt19937 random (2024);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // I - vi - IV - V in C, one chord a bar.
    const std::array<std::array<int, 3>, 4> chords { { { 60, 64, 67 }, { 57, 60, 64 }, { 53, 57, 60 }, { 55, 59, 62 } } };

    const Wavetable padTone { 1.0, 0.45, 0.25, 0.12, 0.06, 0.03 };
    const Wavetable bassTone { 1.0, 0.35, 0.1 };
    const Wavetable leadTone { 1.0, 0.5, 0.33, 0.25, 0.2, 0.16, 0.12, 0.1 };

    // Pad: the chord, detuned a little between the channels, swelling each bar.
    {
        std::array<Oscillator, 6> left, right;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            // At t = 5.0 this is bar 2, one second in, and the third chord plays.
            const auto bar = (int) (t / kBarSeconds);
            const auto inBar = t - bar * kBarSeconds;
            const auto& chord = chords[(size_t) (bar % 4)];
            // The level starts each bar at zero and rises over 0.35 s, which hides the jump to the
            // next chord. The cosine then takes it down to a half at mid-bar and back up.
            const auto swell = (float) (std::min (1.0, inBar / 0.35) * (0.75 + 0.25 * std::cos (kTwoPi * inBar / kBarSeconds)));
            auto l = 0.0f, r = 0.0f;

            for (size_t n = 0; n < 3; ++n)
            {
                const auto hz = midiToHz (chord[n]);
                l += left[n].next (padTone, hz * 0.9985, rate);
                r += right[n].next (padTone, hz * 1.0015, rate);
            }

            s.pad.setSample (0, i, 0.2f * swell * l);
            s.pad.setSample (1, i, 0.2f * swell * r);
        }
    }

    // Bass: the chord's root two octaves down, plucked on every beat.
    {
        Oscillator osc;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            const auto bar = (int) (t / kBarSeconds);
            const auto inBeat = std::fmod (t, kBeatSeconds);
            // 24 semitones are two octaves: root 60 becomes 36, about 65 Hz.
            const auto hz = midiToHz (chords[(size_t) (bar % 4)][0] - 24);
            // The rise over 5 ms starts each pluck from zero, since the oscillator runs on and may
            // be anywhere in its cycle.
            const auto envelope = (float) (std::min (1.0, inBeat / 0.005) * std::exp (-inBeat / 0.35));
            const auto x = 0.6f * envelope * osc.next (bassTone, hz, rate);
            s.bass.setSample (0, i, x);
            s.bass.setSample (1, i, x);
        }
    }

    // Drums: kick on 1 and 3, snare on 2 and 4, hats on every eighth.
    {
        auto hatPrevious = 0.0f;
        auto kickPhase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            const auto beat = (int) (t / kBeatSeconds);
            const auto inBeat = t - beat * kBeatSeconds;
            const auto inEighth = std::fmod (t, kBeatSeconds / 2);

            if (beat % 2 == 0)
            {
                // The pitch drops from 158 Hz towards 48 Hz within a fraction of the beat. Because
                // it changes, the phase is summed step by step rather than computed from the time.
                const auto hz = 48.0 + 110.0 * std::exp (-inBeat / 0.025);
                kickPhase += hz / rate;
                const auto x = (float) (0.9 * std::exp (-inBeat / 0.22) * std::sin (kTwoPi * kickPhase));
                s.kick.setSample (0, i, x);
                s.kick.setSample (1, i, x);
            }
            else
            {
                // Resetting during the snare's beat makes the next kick start at phase zero, so
                // that the kicks share the same attack.
                kickPhase = 0.0;
                const auto body = 0.35 * std::exp (-inBeat / 0.07) * std::sin (kTwoPi * 185.0 * inBeat);
                const auto snap = 0.5 * std::exp (-inBeat / 0.11) * noise (random);
                s.snare.setSample (0, i, (float) (body + snap));
                s.snare.setSample (1, i, (float) (body + snap * 0.9));
            }

            const auto white = noise (random);
            const auto bright = white - hatPrevious; // a first difference: mostly highs
            hatPrevious = white;
            // A hat is down to about a third after 25 ms, long before the next eighth at 0.25 s.
            const auto hat = (float) (0.25 * std::exp (-inEighth / 0.025)) * bright;
            s.hats.setSample (0, i, hat * 0.8f);
            s.hats.setSample (1, i, hat * 0.5f);
        }
    }

    // Lead: a pentatonic line, one note a beat, with a little vibrato.
    {
        const std::array<int, 16> melody { 72, 74, 76, 79, 76, 74, 72, 69, 72, 74, 76, 81, 79, 76, 74, 76 };
        Oscillator osc;

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            // 16 notes at one a beat last four bars, the length of the chord cycle, so the line
            // repeats with the chords, four times in the song.
            const auto beat = (int) (t / kBeatSeconds);
            const auto inBeat = t - beat * kBeatSeconds;
            const auto vibrato = 1.0 + 0.004 * std::sin (kTwoPi * 5.5 * t);
            const auto hz = midiToHz (melody[(size_t) (beat % 16)]) * vibrato;
            // Each note fades in over 10 ms and out over its last 30 ms, so the pitch changes at
            // silence.
            const auto envelope = (float) (std::min (1.0, inBeat / 0.01) * std::min (1.0, (kBeatSeconds - inBeat) / 0.03)
                                           * (0.8 + 0.2 * std::exp (-inBeat / 0.1)));
            const auto x = 0.3f * envelope * osc.next (leadTone, hz, rate);
            s.lead.setSample (0, i, x * 0.7f);
            s.lead.setSample (1, i, x);
        }
    }

    return s;
}

// Writes the buffer in its own channel count, one or two, since `block` has no more. On failure it
// returns before commit(), so nothing appears under the target's name. create() and commit() fill
// in `error` themselves; a failed write() gives only false, so the message is made here.
bool writeBuffer (const juce::File& target, const juce::String& formatName, double rate, int bits,
                  const juce::AudioBuffer<float>& audio, juce::String& error)
{
    const auto numChannels = audio.getNumChannels();
    auto output = OutputFile::create (target, formatName, rate, numChannels, OutputEncoding { bits, false, {} }, {}, error);

    if (output == nullptr)
        return false;

    constexpr int chunk = 8192;
    juce::AudioBuffer<float> block (2, chunk);

    for (int position = 0; position < audio.getNumSamples(); position += chunk)
    {
        // The last block is shorter: 617,400 samples make 75 full blocks and one of 3,000.
        const auto n = std::min (chunk, audio.getNumSamples() - position);
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, audio, ch, position, n);

        if (! output->write (block, n))
        {
            error = "could not write " + target.getFullPathName();
            return false;
        }
    }

    return output->commit (error);
}

// Peaks held under full scale by a gentle saturation of the loudest moments.
void softLimit (juce::AudioBuffer<float>& audio, float ceiling)
{
    // tanh leaves quiet samples nearly alone and bends loud ones towards the ceiling: with 0.97,
    // an input of 0.2 comes out near 0.197 and 2.0 near 0.94. The ceiling must be above zero, as
    // it is a divisor.
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* x = audio.getWritePointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            x[i] = ceiling * std::tanh (x[i] / ceiling);
    }
}

juce::AudioBuffer<float> makeVocal (double rate)
{
    // Six sung phrases with breaths between them, mono.
    const auto length = (int) (14.0 * rate);
    juce::AudioBuffer<float> voice (1, length);
    voice.clear();

    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const std::array<int, 6> notes { 64, 67, 69, 67, 72, 69 };
    const std::array<float, 6> phraseGainsDb { -2.0f, 0.0f, -4.0f, 1.0f, -1.0f, -3.0f };
    constexpr double phraseSeconds = 1.7;
    constexpr double gapSeconds = 0.6;
    auto phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        // Time counts from the first phrase, after 0.4 s of silence. The skipped samples keep the
        // zeros from clear(), so the pauses hold no noise at all.
        const auto t = i / rate - 0.4;
        if (t < 0.0)
            continue;

        // A phrase and its gap take 2.3 s: at t = 2.7 this is phrase 1, 0.4 s in. The sixth phrase
        // ends 13.6 s into the file, and the index test keeps the tail from reading past the
        // notes.
        const auto phrase = (int) (t / (phraseSeconds + gapSeconds));
        const auto inPhrase = t - phrase * (phraseSeconds + gapSeconds);
        if (phrase >= (int) notes.size() || inPhrase >= phraseSeconds)
            continue;

        // Each phrase slides up from a semitone below its note in the first 80 ms.
        const auto glide = std::min (1.0, inPhrase / 0.08);
        const auto hz = midiToHz (notes[(size_t) phrase] - 1.0 + glide) * (1.0 + 0.006 * std::sin (kTwoPi * 5.0 * t));
        // The phase runs on across phrases and is not wrapped; whole multiples of it keep the
        // harmonics below in step with each other.
        phase += hz / rate;

        // Harmonics shaped by two broad resonances, like an open vowel.
        auto x = 0.0;
        for (int h = 1; h <= 14; ++h)
        {
            const auto f = h * hz;
            // The resonances stay at 700 and 1150 Hz whatever the note, which keeps the vowel the
            // same. For note 64, the second harmonic at 659 Hz gets a weight of about 1.09 and the
            // fundamental about 0.28.
            const auto formant = std::exp (-std::pow ((f - 700.0) / 260.0, 2.0)) + 0.6 * std::exp (-std::pow ((f - 1150.0) / 300.0, 2.0));
            x += (0.15 / h + formant) * std::sin (kTwoPi * h * phase);
        }

        const auto envelope = std::min (1.0, inPhrase / 0.06) * std::min (1.0, (phraseSeconds - inPhrase) / 0.15);
        const auto gain = std::pow (10.0, phraseGainsDb[(size_t) phrase] / 20.0);
        // The noise sits outside the envelope and the phrase gain, so it keeps one level from the
        // start of a phrase to its end.
        voice.setSample (0, i, (float) (0.07 * gain * envelope * x) + 0.0006f * noise (random));
    }

    return voice;
}

juce::AudioBuffer<float> makeSting (double rate)
{
    // One hit: a C major chord over a low C, a kick and a long noise wash, all
    // dying away.
    const auto length = (int) (3.0 * rate);
    juce::AudioBuffer<float> sting (2, length);
    sting.clear();

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const Wavetable chordTone { 1.0, 0.5, 0.3, 0.15, 0.08 };
    const std::array<int, 4> notes { 60, 64, 67, 72 };
    std::array<Oscillator, 4> left, right;
    Oscillator bass;
    const Wavetable bassTone { 1.0, 0.35, 0.1 };
    auto kickPhase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        auto l = 0.0f, r = 0.0f;

        for (size_t n = 0; n < notes.size(); ++n)
        {
            const auto hz = midiToHz (notes[n]);
            l += left[n].next (chordTone, hz * 0.999, rate);
            r += right[n].next (chordTone, hz * 1.001, rate);
        }

        // The 4 ms rise avoids a click at the start; the exponential then lets the chord outlast
        // the bass and the kick.
        const auto chord = (float) (0.16 * std::min (1.0, t / 0.004) * std::exp (-t / 0.9));
        const auto low = (float) (0.5 * std::min (1.0, t / 0.004) * std::exp (-t / 0.6)) * bass.next (bassTone, midiToHz (36), rate);
        kickPhase += (48.0 + 110.0 * std::exp (-t / 0.025)) / rate;
        const auto kick = (float) (0.9 * std::exp (-t / 0.22) * std::sin (kTwoPi * kickPhase));
        const auto crash = 0.2f * (float) std::exp (-t / 0.7) * noise (random);

        // The same noise value goes to both channels, a little lower on the right, while the chord
        // tones differ by their detuning.
        sting.setSample (0, i, chord * l + low + kick + crash);
        sting.setSample (1, i, chord * r + low + kick + 0.8f * crash);
    }

    // Kick and bass alone can add up to more than full scale at the hit, so the sum is limited
    // before it is returned.
    softLimit (sting, 0.9f);
    return sting;
}
} // namespace

// Builds the song in sections. For each one the stems are balanced into a fresh buffer, measured,
// and added to the mix with the gain that brings them to the section's level. The outro's fade and
// the limiter come last, on the whole mix.
juce::AudioBuffer<float> makeDemoSong (double rate)
{
    const auto length = (int) (kSongBars * kBarSeconds * rate);
    const auto stems = makeStems (rate, length);
    juce::AudioBuffer<float> mix (2, length);
    mix.clear();

    struct Section
    {
        double start, end;
        float targetRmsDb;
        float pad, bass, kick, snare, hats, lead;
    };

    // Each section's balance, then its overall level.
    const Section sections[] {
        { 0.0, 8.0, -34.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f },   // intro: pad and hats
        { 8.0, 16.0, -23.0f, 0.8f, 1.0f, 1.0f, 0.8f, 0.7f, 0.0f },  // verse: the band comes in
        { 16.0, 28.0, -11.0f, 0.8f, 1.0f, 1.1f, 1.0f, 0.8f, 1.0f }, // chorus: everything, loud
        { 28.0, 32.0, -27.0f, 1.0f, 0.3f, 0.0f, 0.0f, 0.3f, 0.0f }, // outro
    };

    // 20 ms, or 960 samples at 48 kHz.
    const auto ramp = (int) (0.02 * rate);

    for (const auto& section : sections)
    {
        juce::AudioBuffer<float> part (2, length);
        part.clear();
        const auto start = (int) (section.start * rate);
        const auto end = std::min (length, (int) (section.end * rate));
        // Each section is widened by half a ramp on both sides, so neighbours overlap by one full
        // ramp. At 48 kHz the verse runs from sample 383,520 to 768,480; at the boundary both
        // sections are at about half gain. The limits keep the song's two ends inside the buffer.
        const auto first = std::max (0, start - ramp / 2);
        const auto last = std::min (length, end + ramp / 2);

        for (const auto& [stem, level] : { std::pair { &stems.pad, section.pad }, { &stems.bass, section.bass },
                                           { &stems.kick, section.kick }, { &stems.snare, section.snare },
                                           { &stems.hats, section.hats }, { &stems.lead, section.lead } })
            if (level > 0.0f)
                for (int ch = 0; ch < 2; ++ch)
                    part.addFrom (ch, first, *stem, ch, first, last - first, level);

        // Measured over the section proper, without the overlaps and before the fades, so the
        // ramps do not raise the gain.
        const auto rms = rmsOf (part, start, end);
        // Target level over measured level: -34 dB is about 0.02, so a part measuring 0.1 gets a
        // gain of 0.2. A silent part gets 0 rather than a division by zero.
        const auto gain = rms > 0.0f ? juce::Decibels::decibelsToGain (section.targetRmsDb) / rms : 0.0f;
        mixSection (mix, part, first, last, ramp, gain);
    }

    // The outro fades out over its last two seconds.
    const auto fadeStart = (int) ((kSongBars * kBarSeconds - 2.0) * rate);
    for (int ch = 0; ch < 2; ++ch)
        mix.applyGainRamp (ch, fadeStart, length - fadeStart, 1.0f, 0.0f);

    // Limiting after the sections are summed also covers the cross-fades. It mostly shapes the
    // loud chorus, which ends slightly below its target level; the quiet sections barely change.
    softLimit (mix, 0.97f);
    return mix;
}

// Stops at the first file that fails. Files finished before it stay on disk and in `written`,
// which is appended to and not cleared, so the caller can still report them.
bool writeDemoFiles (const juce::File& folder, std::vector<DemoFile>& written, juce::String& error)
{
    if (! folder.isDirectory())
    {
        // Missing parent folders are created too.
        const auto created = folder.createDirectory();

        if (created.failed())
        {
            error = "cannot create the folder " + folder.getFullPathName() + " (" + created.getErrorMessage() + ")";
            return false;
        }
    }

    struct Item
    {
        const char* name;
        const char* format;
        double rate;
        int bits;
        const char* description;
    };

    const Item items[] {
        { "demo-song.wav", "WAV", 48000.0, 24, "32 s song: quiet intro, verse, loud chorus, outro" },
        { "demo-vocal.aiff", "AIFF", 44100.0, 16, "14 s mono vocal-like line with pauses" },
        { "demo-sting.flac", "FLAC", 48000.0, 24, "3 s sting, too short to arm the auto-stop" },
    };

    for (const auto& item : items)
    {
        // The audio is chosen by the start of the file name, and any other name gets the sting, so
        // a new item needs its own branch here. The item's rate goes both to the generator and to
        // the file; a mismatch would change pitch and length.
        const auto audio = juce::String (item.name).startsWith ("demo-song") ? makeDemoSong (item.rate)
                         : juce::String (item.name).startsWith ("demo-vocal") ? makeVocal (item.rate)
                                                                               : makeSting (item.rate);
        const auto target = folder.getChildFile (item.name);

        if (! writeBuffer (target, item.format, item.rate, item.bits, audio, error))
            return false;

        written.push_back ({ target, item.description });
    }

    return true;
}
} // namespace ostrel::stage
