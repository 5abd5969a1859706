#include "worker_pool.hpp"

#include "processor_count.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>

namespace tavu {

namespace {

// The pool never grows beyond this many workers, whatever the environment asks for.
constexpr std::size_t worker_pool_max_workers = 65535;

std::optional<std::string_view> worker_pool_getenv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

}  // namespace

std::size_t worker_count(std::optional<std::string_view> rayon_num_threads,
                         std::optional<std::string_view> rayon_rs_num_cpus,
                         std::optional<std::size_t> available_processors) {
    const auto default_count = [&]() -> std::uint64_t {
        return available_processors && *available_processors > 0 ? *available_processors : 1;
    };
    std::uint64_t count = 0;
    const auto threads = rayon_num_threads ? parse_decimal_count(*rayon_num_threads) : std::nullopt;
    if (threads) {
        count = *threads > 0 ? *threads : default_count();
    } else {
        const auto cpus = rayon_rs_num_cpus ? parse_decimal_count(*rayon_rs_num_cpus) : std::nullopt;
        count = cpus && *cpus > 0 ? *cpus : default_count();
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, worker_pool_max_workers));
}

std::size_t worker_count_from_environment() {
    return worker_count(worker_pool_getenv("RAYON_NUM_THREADS"),
                        worker_pool_getenv("RAYON_RS_NUM_CPUS"), available_processors());
}

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex calls below need a plain 32-bit word");

// Sleeps while `word` holds `expected`; returns at once when it does not, and may return early.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                  nullptr, nullptr, 0);
}

// Wakes up to `count` threads asleep on `word`.
void futex_wake(std::atomic<std::uint32_t>& word, int count) noexcept {
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count,
                  nullptr, nullptr, 0);
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `done` for up to WorkerPool::spin_duration; true as soon as it holds. The clock is read
// every few dozen polls only, which keeps the poll itself a load and a pause.
template <class Done>
bool spin_until(Done&& done) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + WorkerPool::spin_duration;
    for (unsigned poll = 1;; ++poll) {
        if (done()) {
            return true;
        }
        cpu_relax();
        if (poll % 32 == 0 && std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
    }
}

// Chunks per thread taking part (workers and caller): enough to even out threads that arrive
// late or run slower, and to let the caller hand on finished ranges early; few enough that
// claiming stays cheap next to the work of a chunk, which is at least the caller's minimum.
constexpr std::uint64_t chunks_per_thread = 16;

// Sleeping workers are woken for ranges of at least this many minimal chunks only: waking one
// costs the caller about as much as that much work (some 10 µs on a virtual machine). Shorter
// ranges are left to the caller and to the workers that are still polling.
constexpr std::uint64_t sleeper_wake_chunks = 8;

}  // namespace

WorkerPool::WorkerPool(std::size_t workers) {
    try {
        threads_.reserve(workers);
    } catch (const std::exception&) {
        // emplace_back below allocates as it goes, and stops at the first refusal.
    }
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this] { worker_main(); });
        } catch (const std::exception&) {
            // The system refused another thread (std::system_error) or its bookkeeping
            // (std::bad_alloc). The workers already running are enough to compute everything,
            // and with none the caller computes alone; the results are the same bits either way.
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    stop_.store(true, std::memory_order_seq_cst);
    job_word_.fetch_add(2, std::memory_order_seq_cst);  // a sleeper's futex_wait no longer matches
    futex_wake(job_word_, INT_MAX);
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::run(std::uint64_t n, std::uint64_t min_chunk, void* context, ChunkFn chunk_fn,
                     void* ready_context, ChunkFn ready_fn) {
    if (n == 0) {
        return;
    }
    min_chunk = std::max<std::uint64_t>(min_chunk, 1);
    if (threads_.empty() || n <= min_chunk) {
        chunk_fn(context, 0, n);
        if (ready_fn != nullptr) {
            ready_fn(ready_context, 0, n);
        }
        return;
    }
    std::lock_guard submit(submit_);
    const std::uint64_t threads = static_cast<std::uint64_t>(threads_.size()) + 1;
    const std::uint64_t chunk = std::max(min_chunk, n / (chunks_per_thread * threads));
    const std::uint64_t chunks = (n - 1) / chunk + 1;
    std::unique_ptr<std::atomic<std::uint32_t>[]> finished;
    if (ready_fn != nullptr) {
        finished.reset(new std::atomic<std::uint32_t>[static_cast<std::size_t>(chunks)]);
        for (std::uint64_t c = 0; c < chunks; ++c) {
            finished[c].store(0, std::memory_order_relaxed);
        }
    }

    // No worker is inside a job here (the previous caller saw active_ reach 0 after closing its
    // job, and a worker enters only an open one), so the job can be filled in without a lock; the
    // open word, stored last, publishes it.
    context_ = context;
    chunk_fn_ = chunk_fn;
    job_n_.store(n, std::memory_order_relaxed);
    chunk_ = chunk;
    wake_sleepers_ = n / min_chunk >= sleeper_wake_chunks;
    finished_ = finished.get();
    next_.store(0, std::memory_order_relaxed);
    joined_.store(0, std::memory_order_relaxed);
    const std::uint32_t open_word = (((job_word_.load(std::memory_order_relaxed) >> 1) + 1) << 1) | 1;
    job_word_.store(open_word, std::memory_order_seq_cst);
    // Spinning workers see the word by themselves. A sleeper starts tens of µs after it is woken
    // (on a virtual machine), usually too late for this range but in time for the next one of a
    // loop. One sleeper is woken here; each worker that joins wakes two more while work is left,
    // so the caller pays for one wake-up only.
    if (wake_sleepers_ && sleepers_.load(std::memory_order_seq_cst) != 0) {
        futex_wake(job_word_, 1);
    }

    if (ready_fn == nullptr) {
        while (caller_runs_chunk()) {
        }
    } else {
        // Chunks are claimed in ascending order, so the ranges become ready roughly in order too;
        // the caller takes each one as soon as it is finished, and computes while it would wait.
        for (std::uint64_t c = 0; c < chunks;) {
            if (finished[c].load(std::memory_order_acquire) != 0) {
                const std::uint64_t begin = c * chunk;
                ready_fn(ready_context, begin, begin + std::min(chunk, n - begin));
                ++c;
            } else if (!caller_runs_chunk()) {
                wait_for_chunk(c);
            }
        }
    }

    // Every index has been claimed, or all workers have joined and stay until every index is
    // claimed; every claimed chunk is finished once no worker is inside the job. Closing the job
    // before that count keeps late workers out of it: a worker counts itself in before it checks
    // the word, so either it sees the job closed or this thread sees it counted.
    job_word_.store(open_word & ~std::uint32_t{1}, std::memory_order_seq_cst);
    wait_for_workers_to_leave();
    finished_ = nullptr;
}

// Claims and runs one chunk on the calling thread while fewer than size() workers have joined,
// so that the caller starts at once but never makes more than size() threads compute.
bool WorkerPool::caller_runs_chunk() noexcept {
    const std::uint64_t n = job_n_.load(std::memory_order_relaxed);
    if (joined_.load(std::memory_order_relaxed) >= threads_.size() ||
        next_.load(std::memory_order_relaxed) >= n) {
        return false;
    }
    const std::uint64_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= n) {
        return false;
    }
    chunk_fn_(context_, begin, begin + std::min(chunk_, n - begin));
    if (finished_ != nullptr) {
        finished_[begin / chunk_].store(1, std::memory_order_relaxed);  // read by this thread only
    }
    return true;
}

// The caller waits for a chunk that a worker has claimed. A worker that finishes chunk c wakes the
// caller only when the caller has announced that it sleeps on c; announcing before the last check
// and finishing before looking at the announcement means that one of the two sees the other.
void WorkerPool::wait_for_chunk(std::uint64_t index) noexcept {
    std::atomic<std::uint32_t>& flag = finished_[index];
    if (spin_until([&] { return flag.load(std::memory_order_acquire) != 0; })) {
        return;
    }
    while (true) {
        caller_sleeps_on_.store(index + 1, std::memory_order_seq_cst);
        if (flag.load(std::memory_order_seq_cst) != 0) {
            break;
        }
        futex_wait(flag, 0);
    }
    caller_sleeps_on_.store(0, std::memory_order_relaxed);
}

void WorkerPool::wait_for_workers_to_leave() noexcept {
    // Sequentially consistent like the closing store before it: an acquiring load could be
    // ordered before that store on weaker processors (store buffering), see a worker's count
    // still at zero and let the job's data go while that worker reads it.
    if (spin_until([&] { return active_.load(std::memory_order_seq_cst) == 0; })) {
        return;
    }
    while (true) {
        caller_sleeps_on_.store(waiting_for_leave, std::memory_order_seq_cst);
        const std::uint32_t inside = active_.load(std::memory_order_seq_cst);
        if (inside == 0) {
            break;
        }
        futex_wait(active_, inside);
    }
    caller_sleeps_on_.store(0, std::memory_order_relaxed);
}

// Leaving publishes the worker's writes to the caller, whose acquiring load of active_ == 0
// follows every earlier decrement.
void WorkerPool::leave_job() noexcept {
    if (active_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        caller_sleeps_on_.load(std::memory_order_seq_cst) == waiting_for_leave) {
        futex_wake(active_, 1);
    }
}

// Waits until the job word shows an open job other than `last` (or the pool stops): polling first,
// then asleep on the word. A sleeper counts itself before it looks at the word a last time, and
// the caller stores the word before it looks at the count, so a new job never goes unnoticed.
std::uint32_t WorkerPool::await_job(std::uint32_t last) noexcept {
    std::uint32_t word = 0;
    const auto fresh = [&] {
        word = job_word_.load(std::memory_order_acquire);
        return stop_.load(std::memory_order_relaxed) || (word != last && (word & 1) != 0);
    };
    if (spin_until(fresh)) {
        return word;
    }
    while (true) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        word = job_word_.load(std::memory_order_seq_cst);
        if (stop_.load(std::memory_order_seq_cst) || (word != last && (word & 1) != 0)) {
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            return word;
        }
        futex_wait(job_word_, word);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (fresh()) {
            return word;
        }
    }
}

void WorkerPool::worker_main() noexcept {
    // The word's first value: a worker that starts while the first job is open still joins it.
    std::uint32_t last = 0;
    for (;;) {
        const std::uint32_t seen = await_job(last);
        if (stop_.load(std::memory_order_relaxed)) {
            return;
        }
        // A job whose chunks are all claimed already is left alone: entering it would only make
        // its caller wait for this thread to leave again. The two loads may belong to a later
        // job than `seen` (never an earlier one); then this thread looks at that one next.
        if (next_.load(std::memory_order_relaxed) >= job_n_.load(std::memory_order_relaxed)) {
            last = seen;
            continue;
        }
        active_.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t word = job_word_.load(std::memory_order_seq_cst);
        if ((word & 1) == 0 || word == last) {
            leave_job();  // too late: the job was closed meanwhile
            continue;
        }
        last = word;
        joined_.fetch_add(1, std::memory_order_relaxed);
        void* const context = context_;
        const ChunkFn chunk_fn = chunk_fn_;
        const std::uint64_t n = job_n_.load(std::memory_order_relaxed);
        const std::uint64_t chunk = chunk_;
        std::atomic<std::uint32_t>* const finished = finished_;
        if (wake_sleepers_ && sleepers_.load(std::memory_order_relaxed) != 0 &&
            next_.load(std::memory_order_relaxed) + 4 * chunk < n) {
            futex_wake(job_word_, 2);
        }

        // Claims are checked against n before they are made, so the counter passes n by at most
        // one chunk per thread and cannot wrap (an index range of doubles is far below 2^62).
        while (next_.load(std::memory_order_relaxed) < n) {
            const std::uint64_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= n) {
                break;
            }
            chunk_fn(context, begin, begin + std::min(chunk, n - begin));
            if (finished != nullptr) {
                const std::uint64_t c = begin / chunk;
                finished[c].store(1, std::memory_order_seq_cst);
                if (caller_sleeps_on_.load(std::memory_order_seq_cst) == c + 1) {
                    futex_wake(finished[c], 1);
                }
            }
        }
        leave_job();
    }
}

WorkerPool& global_worker_pool() {
    static std::mutex guard;
    static WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    static std::size_t workers = 0;

    std::lock_guard lock(guard);
    const pid_t self = getpid();
    if (pool == nullptr || owner != self) {
        if (pool == nullptr) {
            workers = worker_count_from_environment();
        }
        // Never deleted: the workers wait on this object until the process ends, and a
        // destructor run at exit would have to wake and join them from inside exit handlers.
        // After fork() the parent's pool is left as it is (its threads do not exist here).
        pool = new WorkerPool(workers);
        owner = self;
    }
    return *pool;
}

}  // namespace tavu
