/*
 * Turns the finished reports into output text: formatTable for people, formatJson for programs.
 * Both take the reports in order; failed ones are left out of the text form but appear in JSON
 * with their error. TextTable holds its rows until all widths are known, while JsonWriter appends
 * as it is called, so its callers must pair each begin with an end and write a key before each
 * object member's value. Decimal numbers in both forms go through fixed, which keeps rounding and
 * the sign of zero the same.
 */
#include "Report.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ostrel::stage
{
namespace
{
// A plain text table: a header row, a rule, then rows; the first column
// left-aligned, the rest right-aligned.
class TextTable
{
public:
    explicit TextTable (juce::StringArray headerIn) : header (std::move (headerIn)) {}

    void addRow (juce::StringArray row) { rows.push_back (std::move (row)); }

    juce::String toString() const
    {
        // The header sets the number of columns: surplus cells in a row are ignored, and missing
        // ones come out blank.
        std::vector<int> widths ((size_t) header.size(), 0);

        auto measure = [&widths] (const juce::StringArray& row)
        {
            for (int i = 0; i < row.size() && i < (int) widths.size(); ++i)
                widths[(size_t) i] = std::max (widths[(size_t) i], row[i].length());
        };

        measure (header);
        for (const auto& row : rows)
            measure (row);

        juce::String text;
        auto line = [&text, &widths] (const juce::StringArray& row)
        {
            // The row is built apart from text so that trimEnd removes only this row's padding and
            // not the line break before it.
            juce::String out;

            for (int i = 0; i < (int) widths.size(); ++i)
            {
                const auto cell = row[i];
                const auto width = widths[(size_t) i];
                out << (i == 0 ? cell.paddedRight (' ', width) : cell.paddedLeft (' ', width));
                if (i + 1 < (int) widths.size())
                    out << "  ";
            }

            text << out.trimEnd() << "\n";
        };

        line (header);
        // Each column adds its width and a gap of 2, and the last gap is taken off: widths 4 and 6
        // give 6 + 8 - 2 = 12 dashes.
        auto total = 0;
        for (auto w : widths)
            total += w + 2;
        text << juce::String::repeatedString ("-", total - 2) << "\n";

        for (const auto& row : rows)
            line (row);

        return text;
    }

private:
    juce::StringArray header;
    std::vector<juce::StringArray> rows;
};

juce::String db (double value, int decimals = 1)
{
    return fixed (value, decimals);
}

juce::String seconds (double value)
{
    return fixed (value, 1);
}

juce::String yesNo (bool value)
{
    return value ? "yes" : "no";
}

// JSON, written by hand to keep numbers short and exact in form.
class JsonWriter
{
public:
    // Opening sets first, so the first member gets no comma. Closing lowers depth before the line
    // break, which lines the bracket up with its opening line, and clears first so that a
    // following sibling gets one.
    void beginObject() { separate(); text << "{"; first = true; ++depth; }
    void endObject() { --depth; newline(); text << "}"; first = false; }
    void beginArray() { separate(); text << "["; first = true; ++depth; }
    void endArray() { --depth; newline(); text << "]"; first = false; }

    // afterKey makes the next value, or opening bracket, follow the colon directly, without a
    // comma or line break.
    void key (const char* name)
    {
        separate();
        text << quote (name) << ": ";
        afterKey = true;
    }

    // Text must be passed as a juce::String: a plain char pointer would choose the bool overload
    // and print true.
    void value (const juce::String& s) { separate(); text << quote (s); }
    void value (bool b) { separate(); text << (b ? "true" : "false"); }
    void value (juce::int64 n) { separate(); text << juce::String (n); }
    // Without this overload an int argument would be ambiguous between bool and int64.
    void value (int n) { value ((juce::int64) n); }
    // JSON has no NaN or infinity, so they become null; formatJson uses this for a length that is
    // not known.
    void number (double x, int decimals) { separate(); text << (std::isfinite (x) ? fixed (x, decimals) : juce::String ("null")); }

    juce::String toString() const { return text + "\n"; }

private:
    // Runs before each key, value and opening bracket. After a key it only clears the flag;
    // otherwise it writes a comma unless this is the first item, then a line break unless it is at
    // the top level.
    void separate()
    {
        if (afterKey)
        {
            afterKey = false;
            return;
        }

        if (! first)
            text << ",";

        if (depth > 0)
            newline();

        first = false;
    }

    void newline() { text << "\n" << juce::String::repeatedString ("  ", depth); }

    static juce::String quote (const juce::String& s)
    {
        juce::String out ("\"");

        for (auto p = s.getCharPointer(); ! p.isEmpty();)
        {
            // Steps by whole characters, not bytes, so text outside ASCII is copied unchanged.
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"': out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\n': out << "\\n"; break;
                case '\r': out << "\\r"; break;
                case '\t': out << "\\t"; break;
                default:
                    if (c < 0x20)
                        out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                    else
                        out << juce::String::charToString (c);
            }
        }

        return out + "\"";
    }

    juce::String text;
    bool first = true;
    bool afterKey = false;
    int depth = 0;
};

// Writes members into an object the caller has already opened and leaves it open. Which keys
// appear depends on the mode, so a reader of the JSON should look at "mode" first.
void writeAnalysis (JsonWriter& json, const FileReport& report)
{
    const auto& run = report.run;
    const auto automatic = run.mode == GainMode::automatic;

    json.key ("mode");
    json.value (juce::String (automatic ? "auto" : "manual"));

    if (automatic)
    {
        json.key ("learntGainDb");
        // The same field, run.gainDb, appears here as learntGainDb and in manual mode as gainDb.
        json.number (run.gainDb, 1);
        json.key ("armed");
        json.value (run.armed);
        json.key ("handedOver");
        json.value (run.handedOver);
        json.key ("autoGainAtStopDb");
        json.number (run.autoGainDb, 2);
        json.key ("loudnessDb");
        json.number (run.loudnessDb, 2);
    }
    else
    {
        json.key ("gainDb");
        json.number (run.gainDb, 1);
    }

    json.key ("peakDb");
    json.number (run.peakDb, 2);
    json.key ("maxPeakDb");
    json.number (run.maxPeakDb, 2);
    json.key ("outputPeakDb");
    json.number (run.outputPeakDb, 2);

    if (automatic)
    {
        json.key ("clipEngaged");
        json.value (run.clipEngaged);
        json.key ("clippedSamples");
        json.value (run.clippedSamples);
    }

    json.key ("lampSeconds");
    json.beginObject();
    for (int state = 0; state < kNumLampStates; ++state)
    {
        // The temporary string lives until the end of this statement, and key has copied its
        // characters by then.
        json.key (lampKey (state).toRawUTF8());
        json.number (run.lampSeconds[(size_t) state], 3);
    }
    json.endObject();
}
} // namespace

juce::String fixed (double value, int decimals)
{
    // Avoid printing -0.0.
    const auto scale = std::pow (10.0, decimals);
    // With one decimal, -0.04 gives 0.04 * 10 = 0.4, below 0.5, so it is set to 0 and prints as
    // 0.0. NaN fails the comparison and passes through.
    if (std::abs (value) * scale < 0.5)
        value = 0.0;

    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a point everywhere, as JSON needs.
    // It adds no terminator, hence the explicit length, and a number too long for the buffer comes
    // out as "nan".
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String ("nan");
}

juce::String lampName (int state)
{
    // The position in the list is the state's number. The index is clamped, so a negative state
    // gives the first name and one too high gives the last in range.
    static const char* const names[] { "Silent", "Low", "MATCHED", "High", "TooHigh", "CLIP" };
    return names[juce::jlimit (0, kNumLampStates - 1, state)];
}

juce::String lampKey (int state)
{
    // Same order as in lampName. These become member names in the JSON, so renaming one changes
    // what its readers must look for.
    static const char* const keys[] { "silent", "low", "matched", "high", "tooHigh", "clip" };
    return keys[juce::jlimit (0, kNumLampStates - 1, state)];
}

// Builds the part that belongs to the command, then adds notes and plot paths for all commands
// alike.
juce::String formatTable (Command command, const std::vector<FileReport>& reports)
{
    juce::String text;
    juce::StringArray notes;

    if (command == Command::analyze)
    {
        // These eight titles and the eight cells of each row below must stay in the same order;
        // the lamp columns follow both.
        juce::StringArray header { "file", "length s", "learnt dB", "armed", "loudness dB", "peak dBFS",
                                   "max peak dBFS", "clip" };
        for (int state = 0; state < kNumLampStates; ++state)
            header.add (lampName (state));

        TextTable table (header);

        for (const auto& report : reports)
        {
            if (report.failed())
                continue;

            const auto& run = report.run;
            juce::StringArray row { report.path, seconds (run.getDurationSeconds()), db (run.gainDb),
                                    yesNo (run.armed), db (run.loudnessDb), db (run.peakDb), db (run.maxPeakDb),
                                    yesNo (run.clipEngaged) };
            // Added in state order, matching the loop that extended the header.
            for (auto lampSeconds : run.lampSeconds)
                row.add (seconds (lampSeconds));

            table.addRow (row);
        }

        // Printed even if no report succeeded, in which case the header and rule stand alone.
        text << table.toString();
        text << "learnt: gain_db after the transport stop (the hand-over needs 5 s of playback with signal: armed)\n"
                "clip: the -1 dBFS output clip of AUTO engaged; Silent ... CLIP: seconds the lamp showed each state\n";
    }
    else if (command == Command::stage)
    {
        TextTable table ({ "file", "learnt dB", "armed", "output peak dBFS", "output", "format" });

        for (const auto& report : reports)
        {
            if (report.failed())
                continue;

            // The gain and peak come from the report, not from its run. An output path that was
            // not written is marked as a dry run.
            table.addRow ({ report.path, db (report.appliedGainDb), yesNo (report.run.armed), db (report.outputPeakDb),
                            report.outputPath + (report.written ? "" : " (dry run)"),
                            report.input.formatName + " " + report.encoding.describe() });
        }

        text << table.toString();
    }
    else if (command == Command::render)
    {
        for (const auto& report : reports)
        {
            if (report.failed())
                continue;

            const auto& run = report.run;
            text << report.path << " -> " << report.outputPath << "\n";

            // In automatic mode the gain is the one reached at the end of the run; in manual mode
            // it is the fixed setting.
            if (run.mode == GainMode::automatic)
                text << "  AUTO: gain at the end " << db (run.autoGainDb) << " dB, loudness " << db (run.loudnessDb)
                     << " dB, -1 dBFS clip " << (run.clipEngaged ? "engaged" : "not engaged") << "\n";
            else
                text << "  MANUAL at " << db (run.gainDb) << " dB\n";

            text << "  output peak " << db (run.outputPeakDb) << " dBFS, " << report.encoding.describe() << "\n";
        }
    }

    for (const auto& report : reports)
    {
        if (report.failed())
            continue;

        // Notes come after the table, each with its path, because long sentences would stretch the
        // columns.
        for (const auto& note : report.notes)
            text << report.path << ": " << note << "\n";

        if (report.plotPath.isNotEmpty())
            text << report.path << ": plot " << report.plotPath << "\n";
    }

    return text;
}

// Writes one object holding the command, an array of files and the number of failures, which is
// known only once the array is done.
juce::String formatJson (Command command, const std::vector<FileReport>& reports)
{
    JsonWriter json;
    json.beginObject();
    json.key ("command");
    json.value (juce::String (command == Command::analyze ? "analyze" : command == Command::stage ? "stage" : "render"));
    json.key ("files");
    json.beginArray();

    auto failed = 0;

    for (const auto& report : reports)
    {
        json.beginObject();
        json.key ("file");
        json.value (report.path);
        json.key ("ok");
        json.value (! report.failed());

        if (report.failed())
        {
            ++failed;
            json.key ("error");
            json.value (report.error);
            // Must be closed before continue, or the next report would be nested inside this one.
            json.endObject();
            continue;
        }

        const auto& input = report.input;
        json.key ("format");
        json.value (input.formatName);
        json.key ("sampleRate");
        // No decimals, so 44100.0 is written as 44100.
        json.number (input.sampleRate, 0);
        json.key ("channels");
        json.value (input.numChannels);
        json.key ("bitsPerSample");
        json.value (input.bitsPerSample);
        json.key ("float");
        json.value (input.isFloat);
        json.key ("durationSeconds");
        json.number (report.run.getDurationSeconds(), 3);
        // What the header claims (null when it gives no length); more than
        // durationSeconds when the file was cut short.
        json.key ("headerDurationSeconds");
        // 441000 samples at 44100 Hz give 10.000. NaN stands for an unknown length or rate and is
        // written as null, so the key is there for every file that did not fail.
        json.number (input.headerLengthInSamples >= 0 && input.sampleRate > 0.0
                         ? (double) input.headerLengthInSamples / input.sampleRate
                         : std::numeric_limits<double>::quiet_NaN(),
                     3);

        writeAnalysis (json, report);

        if (command == Command::stage || command == Command::render)
        {
            json.key ("output");
            json.value (report.outputPath);
            json.key ("written");
            json.value (report.written);
            json.key ("outputBitsPerSample");
            json.value (report.encoding.bitsPerSample);
            json.key ("outputFloat");
            json.value (report.encoding.isFloat);
            json.key ("outputChannels");
            json.value (report.outputChannels);

            // A render in automatic mode has no appliedGainDb; its gain is in autoGainAtStopDb,
            // written by writeAnalysis.
            if (command == Command::stage || report.run.mode == GainMode::manual)
            {
                json.key ("appliedGainDb");
                json.number (report.appliedGainDb, 1);
            }

            json.key ("writtenPeakDb");
            json.number (report.outputPeakDb, 2);
            json.key ("clippedOnWrite");
            json.value (report.clippedOnWrite);
        }

        // The plot key is left out when there is no plot, whereas notes is written even as an
        // empty array.
        if (report.plotPath.isNotEmpty())
        {
            json.key ("plot");
            json.value (report.plotPath);
        }

        json.key ("notes");
        json.beginArray();
        for (const auto& note : report.notes)
            json.value (note);
        json.endArray();

        json.endObject();
    }

    json.endArray();
    json.key ("failed");
    json.value (failed);
    json.endObject();
    return json.toString();
}
} // namespace ostrel::stage
