// The audio thread allocates nothing, takes no lock and makes no system call
// but the clock. This program replaces the global operator new/delete and the
// C heap functions with counting versions, counts every pthread mutex and
// read-write lock taken, and on Linux x86-64 traps every system call of the
// audio thread with a seccomp filter; counting is on only inside
// processBlock, on the thread that plays the audio thread, while the blocks
// go through every path of the signal chain.
//
// Built with a sanitizer (scripts/sanitize.sh), the program leaves the heap
// and lock functions to the sanitizer's runtime, which must see every call,
// and skips the counting; the audio thread beside a running timer is then the
// sanitizer's case.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define OSTREL_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define OSTREL_SANITIZED 1
 #endif
#endif

#ifndef OSTREL_SANITIZED
 #define OSTREL_SANITIZED 0
#endif

//==============================================================================
// The counters. Only the thread that set `counting` is counted.
namespace rt
{
thread_local bool counting = false;
std::atomic<int> heapCalls { 0 };
std::atomic<int> lockCalls { 0 };
std::array<std::atomic<int>, 1024> syscallsByNumber {};

struct Counting
{
    Counting() noexcept { counting = true; }
    ~Counting() { counting = false; }
};

void count (std::atomic<int>& counter) noexcept
{
    if (counting)
        counter.fetch_add (1, std::memory_order_relaxed);
}

void resetCounters()
{
    heapCalls = 0;
    lockCalls = 0;
    for (auto& n : syscallsByNumber)
        n = 0;
}
} // namespace rt

#if ! OSTREL_SANITIZED
//==============================================================================
// The heap, counted.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size) noexcept
{
    rt::count (rt::heapCalls);
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size) noexcept
{
    rt::count (rt::heapCalls);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size) noexcept
{
    rt::count (rt::heapCalls);
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    rt::count (rt::heapCalls);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    rt::count (rt::heapCalls);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    rt::count (rt::heapCalls);
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p) noexcept
{
    if (p != nullptr)
        rt::count (rt::heapCalls);
    __libc_free (p);
}
}

namespace
{
void* countedNew (std::size_t size)
{
    rt::count (rt::heapCalls);
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedNewAligned (std::size_t size, std::align_val_t alignment)
{
    rt::count (rt::heapCalls);
    if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void countedDelete (void* p) noexcept
{
    if (p != nullptr)
        rt::count (rt::heapCalls);
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t size) { return countedNew (size); }
void* operator new[] (std::size_t size) { return countedNew (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return countedNew (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return countedNew (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return countedNewAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedNewAligned (size, a); }
void operator delete (void* p) noexcept { countedDelete (p); }
void operator delete[] (void* p) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }

//==============================================================================
// Locks, counted: every mutex (std::mutex, juce::CriticalSection, the mutex
// of a condition variable) and every read-write lock goes through these.
extern "C"
{
int ostrelRealMutexLock (pthread_mutex_t*);
int ostrelRealMutexTrylock (pthread_mutex_t*);
int ostrelRealRwlockRdlock (pthread_rwlock_t*);
int ostrelRealRwlockWrlock (pthread_rwlock_t*);
__asm__ (".symver ostrelRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver ostrelRealMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__ (".symver ostrelRealRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver ostrelRealRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    rt::count (rt::lockCalls);
    return ostrelRealMutexLock (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    rt::count (rt::lockCalls);
    return ostrelRealMutexTrylock (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
{
    rt::count (rt::lockCalls);
    return ostrelRealRwlockRdlock (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
{
    rt::count (rt::lockCalls);
    return ostrelRealRwlockWrlock (l);
}
}

#endif // ! OSTREL_SANITIZED

//==============================================================================
// System calls, trapped: a seccomp filter on the audio thread lets through only
// the calls made from one trampoline; every other call raises SIGSYS, whose
// handler counts it and makes it through the trampoline.
#if defined(__linux__) && defined(__x86_64__) && ! OSTREL_SANITIZED
 #include <csignal>
 #include <cstddef>
 #include <linux/audit.h>
 #include <linux/filter.h>
 #include <linux/seccomp.h>
 #include <sys/prctl.h>
 #include <sys/syscall.h>
 #include <ucontext.h>
 #include <unistd.h>

extern "C" long ostrel_raw_syscall (long, long, long, long, long, long, long);
extern "C" char ostrel_raw_syscall_return[];

__asm__ (R"(
    .text
    .globl ostrel_raw_syscall
    .type ostrel_raw_syscall, @function
ostrel_raw_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl ostrel_raw_syscall_return
ostrel_raw_syscall_return:
    ret
    .size ostrel_raw_syscall, .-ostrel_raw_syscall
)");

namespace
{
constexpr bool kCanTrapSystemCalls = true;

void onTrappedSystemCall (int, siginfo_t* info, void* context)
{
    auto* regs = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;
    const auto number = info->si_syscall;

    if (rt::counting && number >= 0 && number < (int) rt::syscallsByNumber.size())
        rt::syscallsByNumber[(size_t) number].fetch_add (1, std::memory_order_relaxed);

    regs[REG_RAX] = ostrel_raw_syscall (number, regs[REG_RDI], regs[REG_RSI], regs[REG_RDX],
                                        regs[REG_R10], regs[REG_R8], regs[REG_R9]);
}

// Installs the filter on the calling thread only; false when the system refuses.
bool trapSystemCallsOfThisThread()
{
    struct sigaction action {};
    action.sa_sigaction = onTrappedSystemCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);

    if (sigaction (SIGSYS, &action, nullptr) != 0)
        return false;

    const auto ip = (std::uint64_t) (std::uintptr_t) ostrel_raw_syscall_return;
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) ip, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer) + 4),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) (ip >> 32), 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program { (unsigned short) std::size (filter), filter };

    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

int clockSystemCall() { return SYS_clock_gettime; }
int someSystemCall() { return SYS_getppid; }
long makeSomeSystemCall() { return syscall (someSystemCall()); }
} // namespace
#else
namespace
{
constexpr bool kCanTrapSystemCalls = false;
bool trapSystemCallsOfThisThread() { return false; }
int clockSystemCall() { return -1; }
int someSystemCall() { return 0; }
long makeSomeSystemCall() { return 0; }
} // namespace
#endif

//==============================================================================
namespace
{
using ostrel::test::TestPlayHead;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 4096;

// Plays the host's audio thread: every path of the signal chain, with the
// changes a host and the timer make between blocks. Everything but
// processBlock runs with counting off.
class AudioThreadScenario
{
public:
    AudioThreadScenario() : storage (2, kMaxBlock)
    {
        blocks.reserve (5);
        for (const auto size : { 0, 1, 17, 512, kMaxBlock })
            blocks.emplace_back (storage.getArrayOfWritePointers(), 2, size);

        noChannels.setSize (0, 512);
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (kRate, 512);
        processor.prepareToPlay (kRate, 512);
    }

    ~AudioThreadScenario() { processor.setPlayHead (nullptr); }

    int blocksProcessed = 0;

    // With timerHere, the processor's timer ticks on this thread between
    // blocks, at fixed points; without, another thread runs it meanwhile (see
    // tickTimer), as the message thread does in a host.
    void run (bool timerHere = true)
    {
        const auto tick = [this, timerHere]
        {
            if (timerHere)
                processor.timerCallback();
        };

        auto& gain = *processor.gainParam;
        auto& autoGain = *processor.autoGainParam;
        auto& bypass = *processor.bypassParam;

        // Manual mode, playing, with gain changes (glides).
        playHead.playing = true;
        for (int i = 0; i < 300; ++i)
        {
            if (i % 20 == 0)
                gain.setValueNotifyingHost (gain.convertTo0to1 ((float) (i % 48) - 24.0f));
            block (512, 0.3f);
        }

        // Automatic mode switched on mid-stream, long enough to fill the
        // loudness window, with loud and quiet passages and the timer ticking.
        autoGain.setValueNotifyingHost (1.0f);
        for (int i = 0; i < 1300; ++i)
        {
            block (512, i < 600 ? 0.9f : (i < 900 ? 0.001f : 0.05f));
            if (i % 5 == 0)
                tick();
        }

        // Odd block sizes, blocks without samples or channels.
        for (const auto size : { 1, 17, kMaxBlock, 0, 512 })
            for (int i = 0; i < 10; ++i)
                block (size, 0.2f);
        for (int i = 0; i < 10; ++i)
            processEmpty();

        // Non-finite samples in both modes.
        for (int i = 0; i < 40; ++i)
        {
            block (512, 0.2f, i % 4);
            if (i == 20)
                autoGain.setValueNotifyingHost (0.0f);
        }

        // Bypass, on and off, with the transport stopping while bypassed.
        autoGain.setValueNotifyingHost (1.0f);
        bypass.setValueNotifyingHost (1.0f);
        for (int i = 0; i < 100; ++i)
        {
            playHead.playing = i < 50;
            block (512, 0.4f);
            tick();
        }
        bypass.setValueNotifyingHost (0.0f);

        // Transport edges, the resync requested by the timer, the hand-over.
        for (int i = 0; i < 2000; ++i)
        {
            playHead.playing = (i / 300) % 2 == 0 || i > 1200;
            if (i == 1400)
                processor.gainResyncRequested = true;
            block (512, 0.5f);
            if (i % 5 == 0)
                tick();
        }
        playHead.playing = false;
        block (512, 0.5f);
        tick();   // armed: hands over to manual mode
        for (int i = 0; i < 20; ++i)
            block (512, 0.5f);

        // No transport information.
        playHead.hasPosition = false;
        for (int i = 0; i < 20; ++i)
            block (512, 0.5f);
        processor.setPlayHead (nullptr);
        for (int i = 0; i < 20; ++i)
            block (512, 0.5f);
        processor.setPlayHead (&playHead);
    }

    bool handedOver() const { return ! processor.autoGainParam->get(); }

    void tickTimer() { processor.timerCallback(); }

private:
    juce::AudioBuffer<float>& sized (int size)
    {
        for (auto& b : blocks)
            if (b.getNumSamples() == size)
                return b;
        return blocks.back();
    }

    void block (int size, float amplitude, int nonFinite = -1)
    {
        auto& b = sized (size);

        for (int i = 0; i < size; ++i)
        {
            const auto x = amplitude * (float) std::sin (phase);
            phase = std::fmod (phase + 0.13, juce::MathConstants<double>::twoPi);
            b.setSample (0, i, x);
            b.setSample (1, i, -x);
        }

        if (nonFinite >= 0 && size > 0)
        {
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
            b.setSample (nonFinite % 2, size / 2, bad[nonFinite]);
        }

        {
            const rt::Counting counting;
            processor.processBlock (b, midi);
        }

        ++blocksProcessed;
    }

    void processEmpty()
    {
        {
            const rt::Counting counting;
            processor.processBlock (noChannels, midi);
        }
        ++blocksProcessed;
    }

    OstrelBriskoProcessor processor;
    TestPlayHead playHead;
    juce::AudioBuffer<float> storage;
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::AudioBuffer<float> noChannels;
    juce::MidiBuffer midi;
    double phase = 0.0;
};

TEST (RealtimeSafety, TheCountersSeeAllocationsLocksAndSystemCalls)
{
    if (OSTREL_SANITIZED)
        GTEST_SKIP() << "a sanitizer's runtime owns the heap and lock functions";

    rt::resetCounters();
    bool trapped = false;

    std::thread audio ([&] {
        trapped = kCanTrapSystemCalls && trapSystemCallsOfThisThread();
        static int* volatile object = nullptr;
        static void* volatile memory = nullptr;
        std::mutex mutex;
        const rt::Counting counting;
        object = new int (7);
        delete object;
        memory = std::malloc (16);
        std::free (memory);
        { const std::lock_guard<std::mutex> lock (mutex); }
        makeSomeSystemCall();
    });
    audio.join();

    EXPECT_EQ (rt::heapCalls.load(), 4);
    EXPECT_EQ (rt::lockCalls.load(), 1);

    if (trapped)
        EXPECT_EQ (rt::syscallsByNumber[(size_t) someSystemCall()].load(), 1);
}

TEST (RealtimeSafety, TheAudioPathAllocatesNothingAndTakesNoLock)
{
    if (OSTREL_SANITIZED)
        GTEST_SKIP() << "a sanitizer's runtime owns the heap and lock functions";

    AudioThreadScenario scenario;
    rt::resetCounters();

    std::thread audio ([&] { scenario.run(); });
    audio.join();

    EXPECT_GT (scenario.blocksProcessed, 3800);
    EXPECT_TRUE (scenario.handedOver()) << "the scenario reached the hand-over";
    EXPECT_EQ (rt::heapCalls.load(), 0) << "heap calls inside processBlock";
    EXPECT_EQ (rt::lockCalls.load(), 0) << "locks taken inside processBlock";
}

// The audio thread plays every path while the processor's timer runs on
// another thread, as the message thread runs it in a host: they share only
// atomics (a sanitizer build checks exactly that), and processBlock still
// allocates nothing and takes no lock.
TEST (RealtimeSafety, TheTimerRunsBesideTheAudioThread)
{
    AudioThreadScenario scenario;
    rt::resetCounters();
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        scenario.run (false);
        done = true;
    });

    int ticks = 0;
    for (; ! done; ++ticks)
    {
        scenario.tickTimer();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    audio.join();
    scenario.tickTimer();

    EXPECT_GT (scenario.blocksProcessed, 3800);
    EXPECT_GT (ticks, 10);

    if (! OSTREL_SANITIZED)
    {
        EXPECT_EQ (rt::heapCalls.load(), 0) << "heap calls inside processBlock";
        EXPECT_EQ (rt::lockCalls.load(), 0) << "locks taken inside processBlock";
    }
}

TEST (RealtimeSafety, TheAudioPathMakesNoSystemCallButTheClock)
{
    if (! kCanTrapSystemCalls)
        GTEST_SKIP() << "system calls are trapped on Linux x86-64 only";

    AudioThreadScenario scenario;
    rt::resetCounters();
    bool trapped = false;

    std::thread audio ([&] {
        trapped = trapSystemCallsOfThisThread();
        if (trapped)
            scenario.run();
    });
    audio.join();

    if (! trapped)
        GTEST_SKIP() << "this system does not allow a seccomp filter";

    EXPECT_GT (scenario.blocksProcessed, 3800);

    // The millisecond counter reads the clock, normally without entering the
    // kernel; where the clock has no fast path that is a system call, and the
    // only one allowed.
    for (size_t number = 0; number < rt::syscallsByNumber.size(); ++number)
        if ((int) number != clockSystemCall())
            EXPECT_EQ (rt::syscallsByNumber[number].load(), 0) << "system call " << number;
}
} // namespace
