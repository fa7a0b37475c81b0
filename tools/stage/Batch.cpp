/*
 * Runs a numbered set of jobs on a pool of threads while the calling thread waits and draws a
 * progress bar on standard error. Workers take indexes from a shared atomic counter and count
 * finished jobs under a mutex. The caller sleeps on a condition variable, averages the progress
 * slots for the bar, then joins the threads and erases it.
 */
#include "Batch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel::stage
{
namespace
{
constexpr auto kBarDelay = std::chrono::milliseconds (500);    // shorter runs show no bar
constexpr auto kBarInterval = std::chrono::milliseconds (100);
constexpr int kBarWidth = 32;

void drawBar (float fraction, int done, int count)
{
    // Adding 0.5 rounds to the nearest cell: a fraction of 0.5 fills 16 of the 32.
    const auto filled = (int) (fraction * kBarWidth + 0.5f);
    std::string bar (kBarWidth, ' ');
    for (int i = 0; i < filled && i < kBarWidth; ++i)
        bar[(size_t) i] = '#';

    std::fprintf (stderr, "\r[%s] %3d%%  %d/%d files", bar.c_str(), (int) (fraction * 100.0f), done, count);
    std::fflush (stderr);
}

void clearBar()
{
    std::fprintf (stderr, "\r\033[K");
    std::fflush (stderr);
}
} // namespace

bool standardErrorIsTerminal()
{
    return ::isatty (STDERR_FILENO) == 1;
}

int defaultJobCount()
{
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

void runInParallel (int count, int threads, const std::function<void (int, ProgressSlot&)>& work, bool showProgress)
{
    if (count <= 0)
        return;

    const auto progress = std::make_unique<ProgressSlot[]> ((size_t) count);
    for (int i = 0; i < count; ++i)
        progress[(size_t) i].store (0.0f);

    std::atomic<int> next { 0 };
    std::mutex lock;
    std::condition_variable finished;
    auto done = 0;

    auto worker = [&]
    {
        for (;;)
        {
            // fetch_add returns the old value, so no two workers get the same index; with a count
            // of 3 and two threads, the values 3 and 4 end the workers.
            const auto index = next.fetch_add (1);
            if (index >= count)
                return;

            work (index, progress[(size_t) index]);
            progress[(size_t) index].store (1.0f);

            const std::lock_guard<std::mutex> guard (lock);
            ++done;
            finished.notify_all();
        }
    };

    std::vector<std::thread> pool;
    const auto numThreads = std::max (1, std::min (threads, count));
    for (int i = 0; i < numThreads; ++i)
        pool.emplace_back (worker);

    const auto start = std::chrono::steady_clock::now();
    auto barShown = false;

    {
        std::unique_lock<std::mutex> guard (lock);

        while (done < count)
        {
            // Waiting releases the lock so that workers can count; the timeout redraws moving
            // progress even when no file has finished.
            finished.wait_for (guard, kBarInterval);

            if (showProgress && done < count && std::chrono::steady_clock::now() - start >= kBarDelay)
            {
                auto sum = 0.0f;
                for (int i = 0; i < count; ++i)
                    sum += progress[(size_t) i].load();

                drawBar (sum / (float) count, done, count);
                barShown = true;
            }
        }
    }

    // The last count can arrive before its worker has returned, and the workers use this
    // function's locals by reference, so they must end first.
    for (auto& thread : pool)
        thread.join();

    if (barShown)
        clearBar();
}
} // namespace ostrel::stage
