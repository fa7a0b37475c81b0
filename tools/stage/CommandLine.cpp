/*
 * Turns the argument list into an Options value or a one-line error, and holds the help text. The
 * first argument is looked up in a table of commands, which selects the set of options that
 * command accepts. One pass over the remaining arguments then sorts them into files and options
 * and checks each value as it is stored. Rules that involve several arguments, such as a missing
 * output or two conflicting options, are tested after the pass, when the order of arguments no
 * longer matters.
 */
#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace ostrel::stage
{
namespace
{
constexpr int kMinBlockSize = 1;
constexpr int kMaxBlockSize = 65536;
constexpr int kMaxJobs = 256;

// Accepts the text only when the whole of it, apart from outer spaces, is one finite number:
// "-3.5" passes, while "3dB" stops short of the end and "inf" fails the last test. from_chars
// ignores the locale, so the decimal sign is a point everywhere.
bool parseNumber (const juce::String& text, double& value)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return false;

    // A leading '+' is fine on a command line ("--gain +3").
    const auto* begin = utf8.data() + (utf8[0] == '+' ? 1 : 0);
    const auto* end = utf8.data() + utf8.size();
    const auto result = std::from_chars (begin, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite (value);
}

// Whole numbers only: "512" passes, but "51.2", "+4" and a value too large for an int do not.
// `value` may already hold the leading digits when this returns false, as with "12x", so callers
// must not use it then.
bool parseInteger (const juce::String& text, int& value)
{
    const auto utf8 = text.trim().toStdString();
    const auto* end = utf8.data() + utf8.size();
    const auto result = std::from_chars (utf8.data(), end, value);
    return ! utf8.empty() && result.ec == std::errc() && result.ptr == end;
}

// Both spellings of analyze lead to the same command. Error messages quote the word as typed, not
// the table's entry.
const std::map<juce::String, Command>& commands()
{
    static const std::map<juce::String, Command> table {
        { "analyze", Command::analyze }, { "analyse", Command::analyze }, { "stage", Command::stage },
        { "render", Command::render },   { "demo", Command::demo },       { "help", Command::help },
        { "--help", Command::help },     { "-h", Command::help },         { "--version", Command::version },
    };
    return table;
}

// Which options each command takes.
const std::set<juce::String>& optionsOf (Command command)
{
    static const std::set<juce::String> none;
    static const std::set<juce::String> analyze { "--json", "--plot", "--block", "--jobs" };
    static const std::set<juce::String> stage { "--json", "--plot", "--block", "--jobs", "--out", "--suffix", "--dry-run", "--float" };
    static const std::set<juce::String> render { "--json", "--plot", "--block", "--out", "--auto", "--gain", "--float" };
    static const std::set<juce::String> demo { "--out" };

    switch (command)
    {
        case Command::analyze: return analyze;
        case Command::stage: return stage;
        case Command::render: return render;
        case Command::demo: return demo;
        case Command::help:
        case Command::version: break;
    }

    return none;
}

// An option that reads `value` in the parser must be listed here. Without --out in the list, its
// folder would be taken for an input file and "--out=x" would be refused.
bool takesValue (const juce::String& option)
{
    return option == "--plot" || option == "--block" || option == "--jobs" || option == "--out"
        || option == "--suffix" || option == "--gain";
}
} // namespace

// Stops at the first problem and returns it in `error`; the options may be partly filled by then,
// so a caller has to look at `error` first. When an option is repeated, the last value wins.
ParseResult parseCommandLine (const std::vector<juce::String>& arguments)
{
    ParseResult parsed;
    auto& options = parsed.options;

    // No arguments at all is not an error: the default command, help, stands.
    if (arguments.empty())
        return parsed;

    const auto found = commands().find (arguments.front());

    if (found == commands().end())
    {
        parsed.error = "unknown command '" + arguments.front() + "'";
        return parsed;
    }

    options.command = found->second;

    // Whatever follows help or version is ignored, even an unknown option.
    if (options.command == Command::help || options.command == Command::version)
        return parsed;

    const auto& allowed = optionsOf (options.command);
    auto autoGiven = false;
    auto optionsEnded = false;

    for (size_t i = 1; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];

        // A lone "-" counts as a file name, and after "--" so does a name that begins with a dash.
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            options.files.push_back (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String value;
        auto hasValue = false;

        // Splits at the first "=" only, so "--out=a=b" gives the value "a=b". Short options are
        // not split.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        // Tested before the allowed set, which does not contain it, so help can be asked for after
        // any command. An error in an earlier argument still comes first.
        if (argument == "--help" || argument == "-h")
        {
            options.command = Command::help;
            return parsed;
        }

        if (allowed.count (argument) == 0)
        {
            parsed.error = "'" + argument + "' is not an option of " + arguments.front();
            return parsed;
        }

        if (takesValue (argument))
        {
            if (! hasValue)
            {
                if (i + 1 >= arguments.size())
                {
                    parsed.error = argument + " needs a value";
                    return parsed;
                }

                // The next argument is taken whatever it starts with, which lets "--gain -3" work.
                // Advancing `i` here keeps the value from being read again as a file or an option.
                value = arguments[++i];
            }
        }
        else if (hasValue)
        {
            parsed.error = argument + " takes no value";
            return parsed;
        }

        if (argument == "--json")
            options.json = true;
        else if (argument == "--dry-run")
            options.dryRun = true;
        else if (argument == "--float")
            options.wantFloat = true;
        else if (argument == "--auto")
            autoGiven = true;
        else if (argument == "--out")
            options.out = value;
        else if (argument == "--plot")
            options.plotFolder = value;
        else if (argument == "--suffix")
        {
            // The suffix only ever renames a file inside the output folder.
            if (value.containsAnyOf ("/\\") || value.containsChar (0))
            {
                parsed.error = "--suffix cannot contain a path separator";
                return parsed;
            }

            options.suffix = value;
        }
        else if (argument == "--gain")
        {
            double gain = 0.0;

            if (! parseNumber (value, gain))
            {
                parsed.error = "--gain needs a number of dB, not '" + value + "'";
                return parsed;
            }

            options.gainDb = (float) gain;
        }
        else if (argument == "--block")
        {
            // The range is tested only once the text has parsed. The number goes straight into the
            // options, so a refused one such as 0 stays there beside the error.
            if (! parseInteger (value, options.blockSize) || options.blockSize < kMinBlockSize || options.blockSize > kMaxBlockSize)
            {
                parsed.error = "--block needs a whole number of samples from " + juce::String (kMinBlockSize) + " to "
                             + juce::String (kMaxBlockSize);
                return parsed;
            }
        }
        else if (argument == "--jobs")
        {
            if (! parseInteger (value, options.jobs) || options.jobs < 1 || options.jobs > kMaxJobs)
            {
                parsed.error = "--jobs needs a whole number from 1 to " + juce::String (kMaxJobs);
                return parsed;
            }
        }
    }

    const auto& command = arguments.front();

    if (options.command != Command::demo && options.files.empty())
    {
        parsed.error = command + " needs at least one audio file";
        return parsed;
    }

    if (options.command == Command::demo && ! options.files.empty())
    {
        parsed.error = "demo takes no files, only --out FOLDER";
        return parsed;
    }

    // An empty value, as in "--out=", is refused here just like a missing option.
    if ((options.command == Command::stage || options.command == Command::render || options.command == Command::demo)
        && options.out.isEmpty())
    {
        parsed.error = command + " needs --out " + (options.command == Command::render ? "FILE" : "FOLDER");
        return parsed;
    }

    if (options.command == Command::render)
    {
        if (options.files.size() != 1)
        {
            parsed.error = "render takes exactly one file";
            return parsed;
        }

        // --auto is remembered only for this test; otherwise an unset gain already stands for
        // AUTO. Testing after the loop catches the pair in either order.
        if (autoGiven && options.gainDb.has_value())
        {
            parsed.error = "render takes either --auto or --gain, not both";
            return parsed;
        }
    }

    return parsed;
}

// The numbers and the "_staged" name in this text are typed by hand: the block size of 512, the
// statuses 100 and 101. A change to the defaults or constants in the header has to be repeated
// here, as has a new option or command.
juce::String usageText()
{
    return R"(ostrel-stage: gain-stages audio files offline with the OSTREL Brisko engine.

Usage:
  ostrel-stage analyze FILE... [--json] [--plot FOLDER] [--block N] [--jobs N]
      Plays each file through the processor in AUTO with the transport
      running, stops the transport at the end and reports the gain AUTO
      learnt and handed over, the loudness and levels, the lamp and the clip.

  ostrel-stage stage FILE... --out FOLDER [--suffix TEXT] [--float] [--dry-run]
                             [--json] [--plot FOLDER] [--block N] [--jobs N]
      Analyzes each file, then writes it with the learnt gain applied as a
      constant (MANUAL at that gain) into FOLDER as NAME_staged.EXT: same
      format, sample rate and bit depth as the input (--float: 32-bit float
      where the format has it). Never writes over an input.

  ostrel-stage render FILE --out FILE [--auto | --gain DB] [--float]
                           [--json] [--plot FOLDER] [--block N]
      Processes the file exactly as the plug-in does in real time: --auto
      (the default) with the moving AUTO gain and its -1 dBFS clip, or
      --gain DB in MANUAL. The output's format follows its extension.

  ostrel-stage demo --out FOLDER
      Writes demo files to try the other commands on.

Files: WAV, AIFF and FLAC, mono or stereo (a mono file is processed as the
same signal on both channels and written back mono).
--block N   samples per processing block, as a host's buffer size (512)
--jobs N    files processed at once (one per core)
--plot DIR  a PNG per file: loudness, gain and output level over time

Exit status: 0 when every file was processed, otherwise the number of files
that failed (at most 100); 101 when the command line cannot be used.
)";
}
} // namespace ostrel::stage
