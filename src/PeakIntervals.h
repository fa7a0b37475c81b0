#pragma once

#include <array>
#include <atomic>
#include <limits>

namespace ostrel
{
// The highest block level since each reader last looked, for a few readers at
// once. The audio thread adds one value per block; a reader (an open editor,
// on the message thread) takes the highest since its previous take, which
// starts its next interval. Every reader sees every block, however many
// blocks fall between two takes and however many readers there are.
//
// Lock-free on both sides: the audio thread never waits for a reader (a
// compare-exchange that loses to a take simply tries again with the fresh
// value), allocates nothing and makes no system call.
class PeakIntervals
{
public:
    static constexpr int kMaxReaders = 4;
    static constexpr float kNothing = -std::numeric_limits<float>::infinity(); // no block in the interval

    // Audio thread: one block's value, for every reader slot.
    void add (float valueDb) noexcept
    {
        if (! (valueDb > kNothing)) // NaN never counts
            return;

        for (auto& slot : slots)
        {
            auto highest = slot.highest.load (std::memory_order_relaxed);

            while (valueDb > highest
                   && ! slot.highest.compare_exchange_weak (highest, valueDb, std::memory_order_relaxed))
            {
            }
        }
    }

    // Message thread: a slot of its own for a new reader, its interval
    // starting now; -1 when all are taken.
    int claim() noexcept
    {
        for (int i = 0; i < kMaxReaders; ++i)
        {
            if (! slots[(size_t) i].claimed.exchange (true))
            {
                slots[(size_t) i].highest.store (kNothing);
                return i;
            }
        }

        return -1;
    }

    void release (int reader) noexcept
    {
        if (reader >= 0 && reader < kMaxReaders)
            slots[(size_t) reader].claimed.store (false);
    }

    // The highest value added since this reader's previous take (kNothing
    // when no block came); the next interval starts now.
    float take (int reader) noexcept
    {
        if (reader < 0 || reader >= kMaxReaders)
            return kNothing;

        return slots[(size_t) reader].highest.exchange (kNothing, std::memory_order_relaxed);
    }

private:
    struct Slot
    {
        std::atomic<float> highest { kNothing };
        std::atomic<bool> claimed { false };
    };

    static_assert (std::atomic<float>::is_always_lock_free);
    std::array<Slot, kMaxReaders> slots;
};
} // namespace ostrel
