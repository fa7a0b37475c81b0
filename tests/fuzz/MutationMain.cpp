// A seeded random-mutation fuzzer for the state chunk, built with the normal
// compiler: it starts from valid blobs, stacks byte, token and structure
// mutations on them and runs each result through the fuzz target. Runs are
// reproducible from the seed; a failing input is written out and can be
// replayed by passing its file.
//
//   state_fuzz [--runs N] [--seconds S] [--seed X] [--max-len L] [--timeout T]
//   state_fuzz --write-seeds DIR        writes the seed blobs and exits
//   state_fuzz FILE|DIR...              replays inputs once each, in name order,
//                                       through one instance
//   --keep-inputs DIR                   also writes every input run (to reproduce
//                                       a failure that depends on earlier inputs)

#include "StateFuzzTarget.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Input = std::vector<std::uint8_t>;

//==============================================================================
// The input being run, for the crash and hang reports.
const std::uint8_t* currentData = nullptr;
// These two plain variables are written before inputStartedMs is set, so a watchdog that sees a
// nonzero start time also sees the data that belongs to it.
std::size_t currentSize = 0;
// Filled in once before the signal handlers are installed, because building the path allocates
// memory and a handler should not have to.
char crashPath[1024] = {};
// Zero means that no input is running, which keeps the watchdog quiet between inputs and while the
// program sets up or reports.
std::atomic<std::int64_t> inputStartedMs { 0 };

// Uses bare open, write and close and allocates nothing, because it also runs inside a signal
// handler, where the heap may be locked or damaged. If the file cannot be opened it returns
// silently, and an older file at the same path is replaced.
void writeCurrentInput (const char* path)
{
    const auto fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    for (std::size_t done = 0; done < currentSize;)
    {
        // write may accept fewer bytes than it is given: with 16384 to write and 4096 taken, the
        // next pass continues at offset 4096. An error or a zero result ends the loop and leaves a
        // shorter file.
        const auto n = ::write (fd, currentData + done, currentSize - done);
        if (n <= 0)
            break;
        done += (std::size_t) n;
    }
    ::close (fd);
}

// Saves the input first, then reports, then lets the process die. A broken rule in the fuzz target
// also arrives here, since abort() raises SIGABRT.
extern "C" void onFatalSignal (int signal)
{
    writeCurrentInput (crashPath);
    const char message[] = "state fuzz: the input that failed is in ";
    [[maybe_unused]] auto n = ::write (2, message, sizeof (message) - 1);
    n = ::write (2, crashPath, std::strlen (crashPath));
    n = ::write (2, "\n", 1);
    // With the default action restored, raising the same signal again ends the process with that
    // signal as its status, so the caller still sees a crash; with this handler still in place it
    // would be entered again.
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

std::int64_t nowMs()
{
    // The steady clock never jumps when the wall clock is adjusted, so differences between two
    // calls can be trusted as durations for the timeout and the time budget.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

//==============================================================================
// Tokens from the libFuzzer dictionary file: one quoted string per line, with
// \xNN, \\ and \" escapes.
std::vector<Input> readDictionary (const juce::File& file)
{
    // A file without usable lines gives an empty list, and the token mutation then does nothing.
    std::vector<Input> tokens;
    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& line : lines)
    {
        const auto text = line.trim();
        // Skips blank lines, comments and entries that do not begin with a quote. The length test
        // rejects a lone quote character, which both starts and ends with one.
        if (! text.startsWithChar ('"') || ! text.endsWithChar ('"') || text.length() < 2)
            continue;

        const auto raw = text.substring (1, text.length() - 1).toStdString();
        Input token;
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '\\' && i + 1 < raw.size())
            {
                // A hex escape needs four characters: for \x41 at i = 0 the last digit is at index
                // 3. The value 0x41 is pushed, i moves on by 3 and the loop's own increment passes
                // the last digit.
                if (raw[i + 1] == 'x' && i + 3 < raw.size())
                {
                    token.push_back ((std::uint8_t) std::stoi (raw.substr (i + 2, 2), nullptr, 16));
                    i += 3;
                    continue;
                }
                // Any other escaped character stands for itself, which covers both the backslash
                // and the quote.
                token.push_back ((std::uint8_t) raw[++i]);
                continue;
            }
            token.push_back ((std::uint8_t) raw[i]);
        }
        tokens.push_back (std::move (token));
    }

    return tokens;
}

//==============================================================================
class Mutator
{
public:
    // The seed inputs must not be empty as a list, because next() always picks an entry from the
    // pool. A random seed repeats a run only with the same seed inputs, tokens and length limit,
    // as all of them steer the draws.
    Mutator (std::uint64_t seed, std::vector<Input> seedInputs, std::vector<Input> tokensIn, size_t maxLenIn)
        : random (seed), pool (std::move (seedInputs)), seedCount (pool.size()), tokens (std::move (tokensIn)),
          maxLen (maxLenIn)
    {
    }

    Input next()
    {
        // Works on a copy, so the pool entry stays as it was and can be picked again.
        auto input = pool[below (pool.size())];
        // Between one and eight mutations are stacked on each input.
        const auto count = 1 + below (8);

        for (size_t i = 0; i < count; ++i)
            mutate (input);

        // Several mutations insert without looking at the limit, so the cut happens here, before
        // the length field is computed from the final size.
        if (input.size() > maxLen)
            input.resize (maxLen);

        // Most inputs keep a consistent header, so that they reach the parser.
        if (input.size() >= 9 && chance (0.7))
        {
            // The length field holds the size without the eight header bytes and the one closing
            // byte: an input of 109 bytes gets 100, stored as 64 00 00 00. The magic is left alone
            // in a fifth of these cases, so damaged ones still occur.
            if (chance (0.8))
                std::memcpy (input.data(), "VC2!", 4);
            writeLe32 (input, 4, (std::uint32_t) (input.size() - 9));
        }

        // Keep a few mutants so that mutations stack across runs.
        if (chance (0.02))
        {
            // The first seedCount entries are never replaced. Up to 256 mutants follow them, and
            // once those places are taken a new mutant overwrites a random one, which bounds the
            // pool's growth.
            if (pool.size() < seedCount + 256)
                pool.push_back (input);
            else
                pool[seedCount + below (256)] = input;
        }

        return input;
    }

private:
    // Gives 0 to n - 1, so callers write 1 + below (n) for 1 to n. For n = 0 it returns 0 without
    // drawing a number.
    size_t below (size_t n) { return n == 0 ? 0 : (size_t) (random() % n); }
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (random) < p; }

    // Writes the lowest byte first whatever the machine's own byte order; the caller must make
    // sure that at + 4 bytes exist.
    static void writeLe32 (Input& input, size_t at, std::uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i)
            input[at + i] = (std::uint8_t) (v >> (8 * i));
    }

    // Applies one of ten equally likely choices, where a doubled case label doubles the weight. An
    // input too short for the chosen mutation passes through unchanged.
    void mutate (Input& input)
    {
        static const std::uint8_t interesting[] = { 0, 0xFF, '<', '>', '/', '"', '\'', '&', '#', ';', '=', ' ', '!',
                                                    '?', '-', '.', 'x', '0', '9', 0x80, 0xBF, 0xC0, 0xE2, 0xF0, 0xF8 };
        // One more than the size is allowed, so that an insertion can also land at the very end,
        // and an empty input still has the valid position 0.
        const auto at = below (input.size() + 1);

        switch (below (10))
        {
            case 0:
                if (! input.empty())
                    input[below (input.size())] ^= (std::uint8_t) (1u << below (8));
                break;

            case 1:
                if (! input.empty())
                    input[below (input.size())] = interesting[below (std::size (interesting))];
                break;

            case 2:
                if (! input.empty())
                {
                    const auto from = below (input.size());
                    // Mostly short cuts of up to 16 bytes, otherwise up to a quarter of the input
                    // plus one: 251 for 1000 bytes. The end is clamped below, as from + n may lie
                    // past the last byte.
                    const auto n = 1 + below (chance (0.8) ? 16 : input.size() / 4 + 1);
                    input.erase (input.begin() + (long) from, input.begin() + (long) std::min (input.size(), from + n));
                }
                break;

            case 3:
                for (auto n = 1 + below (8); n > 0; --n)
                    input.insert (input.begin() + (long) at, (std::uint8_t) random());
                break;

            case 4:
            case 5:
                if (! tokens.empty())
                {
                    const auto& token = tokens[below (tokens.size())];
                    input.insert (input.begin() + (long) at, token.begin(), token.end());
                }
                break;

            case 6:
            case 7:
                if (! input.empty())
                {
                    // Copy (often repeatedly) a slice elsewhere: nesting, long runs.
                    const auto from = below (input.size());
                    // The slice cannot run past the end: with 30 bytes and from = 10, n is 1 to
                    // 20.
                    const auto n = 1 + below (std::min<size_t> (64, input.size() - from));
                    // The slice is a separate copy because inserting into the input may move its
                    // storage and invalidate iterators into it.
                    const Input slice (input.begin() + (long) from, input.begin() + (long) (from + n));
                    // One copy in 70 % of cases, 1 to 16 in 27 % and 1 to 512 in 3 %. The loop
                    // stops early once another copy would exceed maxLen.
                    const auto repeats = chance (0.7) ? 1 : 1 + below (chance (0.9) ? 16 : 512);
                    for (size_t r = 0; r < repeats && input.size() + n <= maxLen; ++r)
                        input.insert (input.begin() + (long) std::min (at, input.size()), slice.begin(), slice.end());
                }
                break;

            case 8:
            {
                // Splice with the tail of another input.
                const auto& other = pool[below (pool.size())];
                if (! other.empty())
                {
                    const auto from = below (other.size());
                    // Keeps the head of this input up to the chosen position and appends the
                    // other's tail, so the result can be shorter or longer than before.
                    input.resize (std::min (at, input.size()));
                    input.insert (input.end(), other.begin() + (long) from, other.end());
                }
                break;
            }

            default:
                if (input.size() >= 8)
                {
                    // Boundary values for the length field: zero, the signed and unsigned limits,
                    // and sizes just around the true one. For an 8-byte input, size - 9 wraps to
                    // 0xFFFFFFFF. next() often writes a consistent length afterwards, so these
                    // survive only in the inputs it leaves alone.
                    const std::uint32_t lengths[] = { 0,
                                                      1,
                                                      0x7FFFFFFFu,
                                                      0x80000000u,
                                                      0xFFFFFFFFu,
                                                      (std::uint32_t) input.size() - 8,
                                                      (std::uint32_t) input.size() - 9,
                                                      (std::uint32_t) input.size(),
                                                      (std::uint32_t) random() };
                    writeLe32 (input, 4, lengths[below (std::size (lengths))]);
                }
                break;
        }
    }

    std::mt19937_64 random;
    std::vector<Input> pool;
    // Must stay declared after pool, since members are initialised in declaration order and this
    // one reads pool.size().
    size_t seedCount;
    std::vector<Input> tokens;
    size_t maxLen;
};

Input toInput (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Input (p, p + block.getSize());
}

// The peak over the whole life of the process, so it never falls; Linux reports it in kilobytes.
long maxRssKb()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage()
{
    std::cerr << "usage: state_fuzz [--runs N] [--seconds S] [--seed X] [--max-len L] [--timeout T]\n"
                 "       state_fuzz --write-seeds DIR\n"
                 "       state_fuzz FILE|DIR...\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::uint64_t runs = 100000, seed = 1;
    double seconds = 30.0, timeoutSeconds = 10.0;
    size_t maxLen = 16384;
    juce::String seedsFolder, keepFolder;
    juce::StringArray replay;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Consumes the next argument by advancing i. When nothing follows, it returns an empty
        // string, which the numeric options read as 0.
        const auto value = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--runs")
            runs = (std::uint64_t) value().getLargeIntValue();
        else if (arg == "--seconds")
            seconds = value().getDoubleValue();
        else if (arg == "--seed")
            seed = (std::uint64_t) value().getLargeIntValue();
        else if (arg == "--max-len")
            maxLen = (size_t) value().getLargeIntValue();
        else if (arg == "--timeout")
            timeoutSeconds = value().getDoubleValue();
        else if (arg == "--write-seeds")
            seedsFolder = value();
        else if (arg == "--keep-inputs")
            keepFolder = value();
        else if (arg.startsWith ("--"))
            return usage();
        else
            replay.add (arg);
    }

    // Declared before anything that uses the processor, so that it is also destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Relative paths resolve against this folder, while getChildFile takes an absolute path as it
    // is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (seedsFolder.isNotEmpty())
    {
        const auto folder = cwd.getChildFile (seedsFolder);
        folder.createDirectory();
        int n = 0;
        for (const auto& blob : ostrel::fuzz::stateSeeds())
            folder.getChildFile ("seed-" + juce::String (n++).paddedLeft ('0', 2)).replaceWithData (blob.getData(), blob.getSize());
        std::cout << "wrote " << n << " seeds to " << folder.getFullPathName() << "\n";
        return 0;
    }

    const auto artifacts = juce::File (OSTREL_FUZZ_ARTIFACTS);
    artifacts.createDirectory();
    // The name carries the seed, which stays at 1 for a replay started without --seed.
    const auto crashFile = artifacts.getChildFile ("state-crash-seed" + juce::String ((juce::int64) seed));
    // strncpy adds no terminator when the path fills the space; the last byte is never written and
    // stays zero from static initialisation.
    std::strncpy (crashPath, crashFile.getFullPathName().toRawUTF8(), sizeof (crashPath) - 1);

    for (auto s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        std::signal (s, onFatalSignal);

    std::atomic<bool> finished { false };
    // From here on, any return from main must first set finished and join, because destroying a
    // joinable std::thread terminates the program.
    std::thread watchdog ([&]
    {
        while (! finished)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto started = inputStartedMs.load();
            if (started != 0 && (double) (nowMs() - started) > timeoutSeconds * 1000.0)
            {
                writeCurrentInput (crashPath);
                std::fprintf (stderr, "state fuzz: an input ran longer than %.0f s; it is in %s\n", timeoutSeconds, crashPath);
                // Exits without running destructors or exit handlers, since the main thread is
                // still stuck in the input. Status 3 sets a hang apart from an unreadable file (1)
                // and wrong usage (2).
                std::_Exit (3);
            }
        }
    });

    const auto keep = keepFolder.isNotEmpty() ? cwd.getChildFile (keepFolder) : juce::File();
    if (keep != juce::File())
        keep.createDirectory();
    std::uint64_t inputNumber = 0;

    // One instance serves all inputs, so what an earlier input left behind can influence a later
    // one.
    ostrel::fuzz::StateFuzzer fuzzer;
    const auto run = [&] (const Input& input)
    {
        // Written before the run, so that the input which crashes is on disk too. The zero padding
        // makes name order equal run order, which a replay of the folder relies on.
        if (keep != juce::File())
            keep.getChildFile ("input-" + juce::String ((juce::int64) inputNumber++).paddedLeft ('0', 8))
                .replaceWithData (input.data(), input.size());

        currentData = input.data();
        currentSize = input.size();
        inputStartedMs = nowMs();
        fuzzer.run (input.data(), input.size());
        // Must be cleared before the caller's buffer goes away: the input from mutator.next() is a
        // temporary that dies right after this call.
        inputStartedMs = 0;
    };

    int status = 0;

    if (! replay.isEmpty())
    {
        int n = 0;
        for (const auto& path : replay)
        {
            const auto f = cwd.getChildFile (path);
            // Subfolders are not searched. A path that does not exist is treated as a single file
            // and fails to load below.
            auto files = f.isDirectory() ? f.findChildFiles (juce::File::findFiles, false) : juce::Array<juce::File> { f };
            files.sort();
            for (const auto& file : files)
            {
                juce::MemoryBlock block;
                // An unreadable file makes the final status 1, but the remaining files still run.
                if (! file.loadFileAsData (block))
                {
                    std::cerr << "cannot read " << file.getFullPathName() << "\n";
                    status = 1;
                    continue;
                }
                run (toInput (block));
                ++n;
            }
        }
        std::cout << "replayed " << n << " inputs\n";
    }
    else
    {
        std::vector<Input> seeds;
        for (const auto& blob : ostrel::fuzz::stateSeeds())
            seeds.push_back (toInput (blob));

        Mutator mutator (seed, seeds, readDictionary (juce::File (OSTREL_FUZZ_DICTIONARY)), maxLen);

        // The unmodified seeds run first and count towards neither the run limit nor the time
        // budget.
        for (const auto& s : seeds)
            run (s);

        const auto start = nowMs();
        std::uint64_t done = 0;
        // Whichever limit is reached first ends the loop. The time is only looked at between
        // inputs, so the last one can overrun the budget.
        while (done < runs && (double) (nowMs() - start) < seconds * 1000.0)
        {
            run (mutator.next());
            ++done;
        }

        const auto elapsed = (double) (nowMs() - start) / 1000.0;
        std::printf ("state fuzz: seed %llu, %llu inputs in %.1f s (%.0f inputs/s), max RSS %ld MiB\n",
                     (unsigned long long) seed, (unsigned long long) done, elapsed,
                     elapsed > 0.0 ? (double) done / elapsed : 0.0, maxRssKb() / 1024);
    }

    // Set before the join, which would otherwise never return; the watchdog notices it within
    // about 100 ms.
    finished = true;
    watchdog.join();
    return status;
}
