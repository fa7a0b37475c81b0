#pragma once

// Files processed in parallel, one file per worker thread at a time, with a
// progress bar on the terminal for runs that take a while.

#include <atomic>
#include <functional>

namespace ostrel::stage
{
// How far one item has come, 0...1, written by its worker.
using ProgressSlot = std::atomic<float>;

// Runs work(index, progress) for every index below `count` on at most
// `threads` threads and returns when all are done. The calling thread only
// waits and, when `showProgress` is set and the run lasts more than a
// moment, draws a progress bar on standard error.
void runInParallel (int count, int threads, const std::function<void (int index, ProgressSlot& progress)>& work,
                    bool showProgress);

// Whether standard error is a terminal (a progress bar makes sense there).
bool standardErrorIsTerminal();

// The default number of workers: one per core.
int defaultJobCount();
} // namespace ostrel::stage
