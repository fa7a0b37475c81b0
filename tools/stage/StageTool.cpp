/*
 * Carries out one parsed command line and turns its outcome into an exit status. The commands that
 * take audio files build a batch with one report per input, settle folders and target names up
 * front, and only then hand the files to workers. Each worker opens its own input, runs a session
 * over it and writes to the report at its own index, where a non-empty error marks that file as
 * failed without stopping the others. Errors, the table or JSON and the exit status are then
 * derived from the reports, so a command that stops early still ends the same way once its batch
 * exists.
 */
#include "StageTool.h"

#include "AudioFiles.h"
#include "Batch.h"
#include "CommandLine.h"
#include "DemoSignal.h"
#include "Plot.h"
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace ostrel::stage
{
namespace
{
constexpr auto kVersion = OSTREL_VERSION; // the project's version, set by the build

// Adds no newline, so the text must bring its own. Using fputs rather than a printf format keeps a
// percent sign in a file name from being read as a conversion.
void printOut (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}

void printError (const juce::String& message)
{
    std::fputs (("ostrel-stage: " + message + "\n").toRawUTF8(), stderr);
}

// An absolute path comes back as it is, because getChildFile ignores the parent folder in that
// case; a relative one is resolved against the working directory.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The status is the number of failed files: 0 when all succeeded, 3 when three failed. It is
// capped because POSIX systems keep just the low eight bits, so 256 failures would otherwise read
// as success.
int exitStatus (const std::vector<FileReport>& reports)
{
    auto failed = 0;
    for (const auto& report : reports)
        if (report.failed())
            ++failed;

    return std::min (failed, kMaxFailureStatus);
}

// The escapes are UTF-8 bytes, so they go through CharPointer_UTF8; a juce::String built from a
// plain char pointer expects ASCII.
juce::String dot()
{
    return juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
}

// Makes sure an output folder exists; says why not otherwise.
bool prepareFolder (const juce::File& folder, juce::String& error)
{
    if (folder.isDirectory())
        return true;

    if (folder.exists())
    {
        error = folder.getFullPathName() + " is a file, not a folder";
        return false;
    }

    // Missing parent folders are created as well.
    const auto created = folder.createDirectory();

    if (created.failed())
    {
        error = "cannot create the folder " + folder.getFullPathName() + " (" + created.getErrorMessage() + ")";
        return false;
    }

    return true;
}

// Whether `target` names one of the inputs; if so, which.
const juce::File* inputAt (const juce::File& target, const std::vector<juce::File>& inputs)
{
    // The returned pointer refers to an element of the vector, so it holds only while the vector
    // is left unchanged.
    for (const auto& input : inputs)
        if (isSameFile (target, input))
            return &input;

    return nullptr;
}

// Output names for a batch, one per input: unique within the batch, never an
// input. A name that cannot be used becomes that file's error.
struct PlannedOutputs
{
    // Both vectors get one entry per input, in input order, even for a refused name, so one index
    // serves inputs, targets and errors. An empty error means that the target may be used.
    std::vector<juce::File> targets;
    std::vector<juce::String> errors;
};

// Decides all names before any worker starts, so the result depends on the order of the inputs and
// not on which file finishes first. With renameDuplicates the name function must give a new name
// for each attempt, or the search for a free one would not end.
PlannedOutputs planOutputs (const std::vector<juce::File>& inputs, const std::function<juce::File (const juce::File&, int attempt)>& name,
                            bool renameDuplicates)
{
    PlannedOutputs plan;
    // Maps the resolved path of each accepted target to the index of the input that claimed it,
    // which lets a later refusal name that input.
    std::map<juce::String, size_t> taken;

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto target = name (inputs[i], 1);
        juce::String error;

        // Attempts count from 1, so the first duplicate gets number 2. Only names claimed within
        // this batch cause a retry; a clash with an input or a folder is left to the checks below
        // and becomes an error.
        for (int attempt = 2; renameDuplicates && taken.count (resolvedPath (target)) != 0; ++attempt)
            target = name (inputs[i], attempt);

        // Just an accepted target is entered in the map. A refused one claims nothing, so it does
        // not block a later input.
        if (const auto* input = inputAt (target, inputs))
            error = "refusing to write " + target.getFullPathName() + ": it is the input " + input->getFullPathName();
        else if (const auto found = taken.find (resolvedPath (target)); found != taken.end())
            error = "refusing to write " + target.getFullPathName() + ": it is also the output of "
                  + inputs[found->second].getFullPathName();
        else if (target.isDirectory())
            error = "refusing to write " + target.getFullPathName() + ": it is a folder";
        else
            taken[resolvedPath (target)] = i;

        plan.targets.push_back (target);
        plan.errors.push_back (error);
    }

    return plan;
}

// The input's extension stays in the name, so x.wav and x.flac give x.wav.png and x.flac.png. Two
// inputs called x.wav from different folders give x.wav.png and x.wav-2.png, in the order of the
// command line.
PlannedOutputs planPlots (const std::vector<juce::File>& inputs, const juce::File& folder)
{
    return planOutputs (inputs, [&folder] (const juce::File& input, int attempt)
                        {
                            const auto name = input.getFileName() + (attempt > 1 ? "-" + juce::String (attempt) : juce::String());
                            return folder.getChildFile (name + ".png");
                        },
                        true);
}

// Builds the plot's caption from the session in the report, so it must be called after that
// session has run. The AUTO wording depends on whether a gain was handed over; the input's
// description and the duration follow in both modes.
juce::String describeRun (const FileReport& report)
{
    const auto& run = report.run;
    juce::String text;

    if (run.mode == GainMode::automatic)
        text << "AUTO" << dot() << (run.handedOver ? "learnt gain " + fixed (run.gainDb, 1) + " dB (armed, handed over)"
                                                   : "not armed" + dot() + "gain_db stays " + fixed (run.gainDb, 1) + " dB")
             << dot() << "loudness " << fixed (run.loudnessDb, 1) << " dB" << dot() << "peak " << fixed (run.peakDb, 1) << " dBFS";
    else
        text << "MANUAL at " << fixed (run.gainDb, 1) << " dB";

    text << dot() << report.input.describe() << dot() << fixed (run.getDurationSeconds(), 1) << " s";
    return text;
}

// A plot that cannot be written fails the file, and so counts in the exit status, even when its
// audio output is already in place.
void plotInto (FileReport& report, const juce::File& target)
{
    juce::String error;

    if (writePlot (target, report.run, { report.path, describeRun (report) }, error))
        report.plotPath = target.getFullPathName();
    else
        report.error = error;
}

// Called once the session has gone through the file. A count of zero adds no note, and a positive
// one is a note rather than an error, so the file still succeeds.
void noteNonFinite (FileReport& report, const InputFile& input)
{
    if (const auto count = input.getNonFiniteSamples(); count > 0)
        report.notes.add (juce::String (count) + " samples are NaN or infinite; the processor passes them on (AUTO clips "
                          "the infinite ones), integer output writes NaN as silence");
}

// The AUTO pass: what the plug-in learns from the file and hands over at the stop.
std::unique_ptr<InputFile> analyseInto (FileReport& report, const juce::File& file, int blockSize, const ProgressCallback& progress)
{
    // Returns the input still open, so that a second pass can use it without opening the file
    // again. A null result means that the report's error is set and the caller must stop with this
    // file.
    juce::String error;
    auto input = InputFile::open (file, error);

    if (input == nullptr)
    {
        report.error = error;
        return {};
    }

    report.input = input->getInfo();
    if (input->getWarning().isNotEmpty())
        report.notes.add (input->getWarning());

    RunSettings settings;
    settings.mode = GainMode::automatic;
    settings.blockSize = blockSize;

    // The null argument stands where a rendering pass hands over its output file: this pass
    // measures and writes no audio.
    if (! runSession (*input, report.input.sampleRate, settings, nullptr, progress, report.run, error))
    {
        report.error = error;
        return {};
    }

    noteNonFinite (report, *input);

    if (! report.run.armed)
        report.notes.add ("not armed (less than 5 s of playback with signal): nothing was handed over, gain_db stays "
                          + fixed (report.run.gainDb, 1) + " dB; AUTO ended at " + fixed (report.run.autoGainDb, 1) + " dB");

    return input;
}

// Runs a file through a processor into an output file.
bool renderInto (FileReport& report, InputFile& input, const juce::File& target, const juce::String& formatName,
                 const RunSettings& settings, bool wantFloat, const ProgressCallback& progress, RunResult& run)
{
    // The caller chooses where the session's result goes: stage passes a separate one to keep its
    // AUTO analysis in the report, while render passes the report's own.
    const auto& info = input.getInfo();
    report.encoding = chooseEncoding (formatName, info, wantFloat);
    report.outputChannels = info.numChannels;
    if (report.encoding.note.isNotEmpty())
        report.notes.add (report.encoding.note);

    juce::String error;
    // Metadata (markers, broadcast information) travels within one format only.
    const auto metadata = formatName == info.formatName ? input.getMetadata() : juce::StringPairArray();
    auto output = OutputFile::create (target, formatName, info.sampleRate, info.numChannels, report.encoding, metadata, error);

    // The order matters: the session needs the created output, and commit is reached only after
    // the whole session succeeded. The first step to fail leaves its message in error and skips
    // the rest, so the report is not marked as written.
    if (output == nullptr || ! runSession (input, info.sampleRate, settings, output.get(), progress, run, error)
        || ! output->commit (error))
    {
        report.error = error;
        return false;
    }

    report.written = true;
    report.outputPath = target.getFullPathName();
    report.outputPeakDb = run.outputPeakDb;
    report.clippedOnWrite = output->getClippedSamples();

    // Clipping is a note and not a failure. The hint about --float is left out when float was
    // already requested.
    if (report.clippedOnWrite > 0)
        report.notes.add (juce::String (report.clippedOnWrite) + " samples above full scale were clipped in the "
                          + report.encoding.describe() + " output" + (wantFloat ? juce::String() : "; --float keeps them"));

    return true;
}

void printErrors (const std::vector<FileReport>& reports)
{
    for (const auto& report : reports)
        if (report.failed())
            printError (report.path + ": " + report.error);
}

int jobCount (const Options& options)
{
    return options.jobs > 0 ? options.jobs : defaultJobCount();
}

// One command over its files: the inputs, a report for each, and where their
// plots go.
class FileBatch
{
public:
    FileBatch (Command commandIn, const Options& optionsIn)
        : command (commandIn), options (optionsIn)
    {
        // Inputs and reports grow together, so index i means the same file in both. The report
        // keeps the path as typed, for messages that match the command line.
        for (const auto& path : options.files)
        {
            inputs.push_back (fileFromArgument (path));
            reports.emplace_back();
            reports.back().path = path;
        }
    }

    // Makes the plot folder when plots were asked for; when it cannot be
    // made, every file has failed.
    bool preparePlots()
    {
        // Must come before run, since the workers read the plan made here. Without a plot folder
        // the plan stays empty, which is what plot tests for.
        if (options.plotFolder.isEmpty())
            return true;

        const auto folder = fileFromArgument (options.plotFolder);
        juce::String error;

        if (! prepareFolder (folder, error))
        {
            failAll (error);
            return false;
        }

        plots = planPlots (inputs, folder);
        return true;
    }

    // Used for failures that concern the whole batch, such as a folder that cannot be made: the
    // exit status then counts each input.
    void failAll (const juce::String& error)
    {
        for (auto& report : reports)
            report.error = error;
    }

    // Draws the file's plot, if plots were asked for.
    void plot (size_t index)
    {
        if (plots.targets.empty())
            return;

        // A name refused during planning surfaces here, after the file's other work is done, and
        // turns the report into a failed one.
        if (plots.errors[index].isNotEmpty())
            reports[index].error = plots.errors[index];
        else
            plotInto (reports[index], plots.targets[index]);
    }

    // The work receives an index and a progress callback that stores a fraction from 0 to 1 in the
    // slot of that file. It may run on several threads at once, so it should write to nothing but
    // the report at its index.
    void run (int threads, const std::function<void (size_t index, const ProgressCallback& progress)>& work)
    {
        runInParallel ((int) inputs.size(), threads, [&work] (int index, ProgressSlot& slot)
                       { work ((size_t) index, [&slot] (double fraction) { slot.store ((float) fraction); }); },
                       standardErrorIsTerminal());
    }

    // Prints the errors and the report; returns the exit status.
    int finish() const
    {
        // Errors go to stderr and the report to stdout, so a script that reads the JSON from
        // stdout does not meet the error lines there. Failed files still appear among the reports
        // passed on.
        printErrors (reports);
        printOut (options.json ? formatJson (command, reports) : formatTable (command, reports));
        return exitStatus (reports);
    }

    const Command command;
    // Held by reference, so the options must outlive the batch. In runTool they live in the parse
    // result until the command returns.
    const Options& options;
    std::vector<juce::File> inputs;
    // Filled by the constructor and not resized later, so a worker can keep a reference to its
    // element while others work on theirs.
    std::vector<FileReport> reports;

private:
    // Written before the workers start and only read by them.
    PlannedOutputs plots;
};

//==============================================================================
int analyze (const Options& options)
{
    FileBatch batch (Command::analyze, options);

    if (! batch.preparePlots())
        return batch.finish();

    batch.run (jobCount (options), [&] (size_t index, const ProgressCallback& progress)
               {
                   // The plot is drawn from the analysis, so a file that failed has none.
                   if (analyseInto (batch.reports[index], batch.inputs[index], options.blockSize, progress) != nullptr)
                       batch.plot (index);
               });

    return batch.finish();
}

// Takes two passes per file: AUTO finds the gain, then MANUAL applies it as a constant over the
// whole file. A dry run stops after the first and predicts the result.
int stage (const Options& options)
{
    FileBatch batch (Command::stage, options);
    const auto outFolder = fileFromArgument (options.out);
    juce::String folderError;

    // A dry run writes no audio, so it neither needs nor creates the output folder.
    if (! options.dryRun && ! prepareFolder (outFolder, folderError))
    {
        batch.failAll (folderError);
        return batch.finish();
    }

    // Plots are handled in a dry run too, since they show the analysis.
    if (! batch.preparePlots())
        return batch.finish();

    // NAME + suffix + the input's extension, in the input's format.
    const auto outputs = planOutputs (batch.inputs, [&] (const juce::File& input, int)
                                      {
                                          return outFolder.getChildFile (input.getFileNameWithoutExtension() + options.suffix
                                                                         + input.getFileExtension());
                                      },
                                      false);

    batch.run (jobCount (options), [&] (size_t index, const ProgressCallback& progress)
               {
                   auto& report = batch.reports[index];
                   const auto& target = outputs.targets[index];
                   // Each pass fills half of the file's progress: halfway through the analysis
                   // reports 0.25, halfway through the writing 0.75.
                   const auto analysisProgress = [&progress] (double f) { progress (0.5 * f); };
                   const auto writeProgress = [&progress] (double f) { progress (0.5 + 0.5 * f); };

                   auto input = analyseInto (report, batch.inputs[index], options.blockSize, analysisProgress);
                   if (input == nullptr)
                       return;

                   // Tested after the analysis, so a file with a refused output name still has its
                   // measurements in the report.
                   if (outputs.errors[index].isNotEmpty())
                   {
                       report.error = outputs.errors[index];
                       return;
                   }

                   // The learnt gain, as a constant: MANUAL at that gain.
                   report.appliedGainDb = report.run.gainDb;
                   const auto formatName = report.input.formatName;

                   if (options.dryRun)
                   {
                       report.outputPath = target.getFullPathName();
                       report.encoding = chooseEncoding (formatName, report.input, options.wantFloat);
                       report.outputChannels = report.input.numChannels;
                       // Decibels add, so a measured peak of -12.0 dBFS with a gain of 4.5 dB
                       // predicts -7.5 dBFS. The real pass replaces this estimate with the peak
                       // its session measured.
                       report.outputPeakDb = report.run.peakDb + report.appliedGainDb;
                       if (report.encoding.note.isNotEmpty())
                           report.notes.add (report.encoding.note);
                   }
                   else
                   {
                       RunSettings settings;
                       settings.mode = GainMode::manual;
                       settings.manualGainDb = report.appliedGainDb;
                       settings.blockSize = options.blockSize;
                       // A result of its own for the second pass: report.run must keep the AUTO
                       // analysis, which the plot below and the final report use.
                       RunResult written;

                       if (! renderInto (report, *input, target, formatName, settings, options.wantFloat, writeProgress, written))
                           return;
                   }

                   batch.plot (index);
               });

    return batch.finish();
}

int render (const Options& options)
{
    const auto target = fileFromArgument (options.out);
    // The output's extension alone decides the format here, whereas stage keeps the input's. An
    // unsupported one ends the command as a usage error, before there is a batch to report on.
    const auto formatName = formatNameForExtension (target);

    if (formatName.isEmpty())
    {
        printError ("the output's extension must be one of " + supportedExtensions() + ": " + options.out);
        return kUsageStatus;
    }

    FileBatch batch (Command::render, options);

    if (! batch.preparePlots())
        return batch.finish();

    // The name does not depend on the input, so renaming is off. The plan still matters, because
    // it refuses a target that is the input itself or a folder.
    const auto outputs = planOutputs (batch.inputs, [&target] (const juce::File&, int) { return target; }, false);

    // One worker is enough for a single target, so the job count from the options is not used.
    batch.run (1, [&] (size_t index, const ProgressCallback& progress)
               {
                   auto& report = batch.reports[index];
                   juce::String error;
                   auto input = InputFile::open (batch.inputs[index], error);

                   if (input == nullptr)
                   {
                       report.error = error;
                       return;
                   }

                   report.input = input->getInfo();
                   if (input->getWarning().isNotEmpty())
                       report.notes.add (input->getWarning());

                   if (outputs.errors[index].isNotEmpty())
                   {
                       report.error = outputs.errors[index];
                       return;
                   }

                   RunSettings settings;
                   settings.blockSize = options.blockSize;

                   // Without --gain the mode stays at the default of RunSettings.
                   if (options.gainDb.has_value())
                   {
                       settings.mode = GainMode::manual;
                       settings.manualGainDb = *options.gainDb;
                   }

                   if (! renderInto (report, *input, target, formatName, settings, options.wantFloat, progress, report.run))
                       return;

                   noteNonFinite (report, *input);

                   if (settings.mode == GainMode::manual)
                   {
                       report.appliedGainDb = report.run.gainDb;

                       // Compares the knob's value with the requested one. If 3.14 dB ends up as
                       // 3.1, the difference of 0.04 exceeds the tolerance and adds a note; the
                       // tolerance of 0.001 dB keeps float rounding from doing so.
                       if (std::abs (report.run.gainDb - *options.gainDb) > 1.0e-3f)
                           report.notes.add ("--gain " + fixed (*options.gainDb, 2) + " dB set the knob to "
                                             + fixed (report.run.gainDb, 1) + " dB (0.1 dB steps, at most +-24 dB)");
                   }

                   batch.plot (index);
               });

    return batch.finish();
}

// Has no inputs and so no batch: a failure is printed directly and gives status 1.
int demo (const Options& options)
{
    const auto folder = fileFromArgument (options.out);
    std::vector<DemoFile> written;
    juce::String error;

    if (! writeDemoFiles (folder, written, error))
    {
        printError (error);
        return 1;
    }

    juce::String text;
    text << "Demo files in " << folder.getFullPathName() << ":\n";
    // Names are padded to 18 characters so that the descriptions line up.
    for (const auto& file : written)
        text << "  " << file.file.getFileName().paddedRight (' ', 18) << file.description << "\n";

    printOut (text);
    return 0;
}
} // namespace

int runTool (const std::vector<juce::String>& arguments)
{
    const auto parsed = parseCommandLine (arguments);

    if (parsed.error.isNotEmpty())
    {
        printError (parsed.error);
        std::fputs ("Run 'ostrel-stage --help' for the commands and options.\n", stderr);
        return kUsageStatus;
    }

    const auto& options = parsed.options;

    switch (options.command)
    {
        case Command::help:
            printOut (usageText());
            // The same text serves two cases: asked for, it is a success; shown because there were
            // no arguments, it counts as a usage error.
            return arguments.empty() ? kUsageStatus : 0;
        case Command::version:
            printOut (juce::String ("ostrel-stage ") + kVersion + "\n");
            return 0;
        case Command::analyze: return analyze (options);
        case Command::stage: return stage (options);
        case Command::render: return render (options);
        case Command::demo: return demo (options);
    }

    // Reached only if the command holds a value outside the cases above. Leaving out a default
    // label lets compilers warn when a new command has no case.
    return kUsageStatus;
}
} // namespace ostrel::stage
