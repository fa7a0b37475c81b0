#pragma once

// What the ostrel-stage tests share: the built program run as a user runs it
// (arguments in, exit status, standard output and error out), audio files
// written and read with the framework's own formats, and a scratch folder.

#include "Levels.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ostrel::stage::test
{
//==============================================================================
struct ToolRun
{
    int status = -1;
    std::string out;
    std::string err;

    juce::var json() const { return juce::JSON::parse (juce::String::fromUTF8 (out.c_str())); }

    juce::StringArray errorLines() const
    {
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (err.c_str()));
        lines.removeEmptyStrings();
        return lines;
    }
};

// Runs the built ostrel-stage with these arguments and waits for it.
inline ToolRun runTool (const std::vector<juce::String>& arguments)
{
    std::vector<std::string> storage { OSTREL_STAGE_BINARY };
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int outPipe[2], errPipe[2];
    ToolRun run;

    if (::pipe (outPipe) != 0 || ::pipe (errPipe) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, outPipe[0]);
    posix_spawn_file_actions_addclose (&actions, errPipe[0]);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);

    if (spawned == 0)
    {
        pollfd fds[2] { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
        std::string* sinks[2] { &run.out, &run.err };
        auto open = 2;

        while (open > 0 && ::poll (fds, 2, -1) > 0)
        {
            for (int i = 0; i < 2; ++i)
            {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;

                char buffer[4096];
                const auto n = ::read (fds[i].fd, buffer, sizeof (buffer));

                if (n > 0)
                    sinks[i]->append (buffer, (size_t) n);
                else
                {
                    ::close (fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

   #if JUCE_DEBUG
    // A debug build of the framework names its version on standard error as
    // it starts; nothing of the tool's.
    const auto banner = juce::SystemStats::getJUCEVersion().toStdString() + "\n";

    if (run.err.compare (0, banner.size(), banner) == 0)
        run.err.erase (0, banner.size());
   #endif

    // The framework's reports in a debug build (a failed assertion, leaked
    // objects) go on to this test's own standard error, where the Debug
    // tier's launcher finds them (tests/framework_checks/).
    for (const auto& line : run.errorLines())
        if (line.contains ("JUCE Assertion failure in ") || line.startsWith ("*** Leaked objects detected: ")
            || line.startsWith ("*** Dangling pointer deletion! "))
            std::cerr << "[ostrel-stage] " << line << std::endl;

    return run;
}

inline std::vector<juce::String> args (std::initializer_list<juce::String> list) { return list; }

//==============================================================================
// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("ostrel-stage-test", {}, false))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

    const juce::File folder;
};

// Where the tests leave pictures for a person to look at (git-ignored).
inline juce::File artifactFolder()
{
    const auto folder = juce::File (OSTREL_ARTIFACTS_DIR);
    folder.createDirectory();
    return folder;
}

//==============================================================================
struct AudioKind
{
    juce::String format = "WAV";      // "WAV", "AIFF", "FLAC"
    double sampleRate = 48000.0;
    int bits = 24;                    // 32 in WAV: floating point
    int channels = 2;
};

inline std::unique_ptr<juce::AudioFormat> makeFormat (const juce::String& name)
{
    if (name == "AIFF")
        return std::make_unique<juce::AiffAudioFormat>();
    if (name == "FLAC")
        return std::make_unique<juce::FlacAudioFormat>();
    return std::make_unique<juce::WavAudioFormat>();
}

using Signal = std::function<float (int channel, juce::int64 sample)>;

// Writes a file with the framework's own writer.
inline void writeAudio (const juce::File& file, const AudioKind& kind, double seconds, const Signal& signal)
{
    file.deleteFile();
    auto format = makeFormat (kind.format);
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), kind.sampleRate, (unsigned int) kind.channels, kind.bits, {}, 0));
    ASSERT_NE (writer, nullptr) << kind.format << " " << kind.bits;
    stream.release();

    const auto length = (juce::int64) std::llround (seconds * kind.sampleRate);
    constexpr int chunk = 4096;
    juce::AudioBuffer<float> buffer (kind.channels, chunk);

    for (juce::int64 start = 0; start < length; start += chunk)
    {
        const auto n = (int) std::min<juce::int64> (chunk, length - start);
        for (int ch = 0; ch < kind.channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, signal (ch, start + i));

        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, n));
    }
}

inline Signal sine (double amplitude, double frequency, double sampleRate)
{
    return [=] (int, juce::int64 i)
    { return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate)); };
}

struct AudioData
{
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
    juce::AudioBuffer<float> samples;           // as floats
    std::vector<std::vector<int>> integers;     // integer formats: the stored values
};

inline AudioData readAudio (const juce::File& file)
{
    AudioData data;
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return data;

    data.sampleRate = reader->sampleRate;
    data.channels = (int) reader->numChannels;
    data.bits = (int) reader->bitsPerSample;
    data.isFloat = reader->usesFloatingPointData;
    data.formatName = reader->getFormatName();
    const auto length = (int) reader->lengthInSamples;
    data.samples.setSize (data.channels, length);
    reader->read (&data.samples, 0, length, 0, true, true);

    if (! data.isFloat)
    {
        std::vector<std::vector<int>> raw ((size_t) data.channels, std::vector<int> ((size_t) length));
        std::vector<int*> pointers;
        for (auto& channel : raw)
            pointers.push_back (channel.data());

        reader->read (pointers.data(), data.channels, 0, length, false);

        for (auto& channel : raw)
            for (auto& v : channel)
                v >>= (32 - data.bits); // left-justified in the reader's ints

        data.integers = std::move (raw);
    }

    return data;
}

inline juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

//==============================================================================
// The exact float a gain_db value takes on the parameter's 0.1 dB grid, as
// the tool's processor holds it after a host-notifying change.
inline float gridGainDb (double db)
{
    OstrelBriskoProcessor processor;
    auto& gain = *processor.gainParam;
    gain.setValueNotifyingHost (gain.convertTo0to1 ((float) db));
    return gain.get();
}

// The linear gain the engine applies for that gain_db.
inline float linearGain (double db)
{
    return ostrel::decibelsToGain (gridGainDb (db));
}

inline juce::var fileEntry (const juce::var& json, int index)
{
    return json["files"][index];
}

// A file entry's notes, one text.
inline juce::String notesOf (const juce::var& entry)
{
    juce::StringArray notes;
    if (const auto* array = entry["notes"].getArray())
        for (const auto& note : *array)
            notes.add (note.toString());
    return notes.joinIntoString ("\n");
}
} // namespace ostrel::stage::test
