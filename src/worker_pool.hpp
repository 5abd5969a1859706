// A small pool of worker threads for loops whose iterations are independent.
//
// The caller hands over an index range [0, n) and a body; the calling thread and the workers claim
// chunks of the range from a shared atomic counter, run the body on each chunk, and the caller
// returns once every index is done. Each index is handed to the body exactly once, so a body that
// writes only the entries of its own indices needs no lock, and its results do not depend on the
// number of workers or on how the range was split.
//
// Handing a job over costs a few microseconds when the workers are awake: a worker that has
// finished a job keeps polling the job word for a short while (`spin_duration`) before it goes to
// sleep on it (a futex), so a loop of back-to-back calls never pays for waking a thread. The
// calling thread starts on the range at once instead of waiting for the workers to arrive, and
// claims no further chunk once `size()` workers have joined, so that apart from the caller's chunk
// in progress at most `size()` threads compute at a time. Sleeping workers are woken only for a
// range long enough to repay the wake-up. After the spin an idle worker sleeps and uses no
// processor time.
//
// The process-wide pool (`global_worker_pool`) is made at its first use and never destroyed: its
// workers stay asleep on the pool's job word while the process runs static destructors and
// exits, so leaving the process never waits for them and never tears down state they use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tavu {

// The number of workers of the process-wide pool, from the values of RAYON_NUM_THREADS and
// RAYON_RS_NUM_CPUS (no value when a variable is unset) and the processors available to the
// process (no value when unknown):
//   1. RAYON_NUM_THREADS holding a count (`parse_decimal_count`): a positive count is the answer,
//      0 asks for the default of step 3 without looking at RAYON_RS_NUM_CPUS;
//   2. otherwise a positive count in RAYON_RS_NUM_CPUS is the answer;
//   3. otherwise the available processors, or 1 when they are unknown (or reported as 0);
//   4. anything above 65535 is cut to 65535.
std::size_t worker_count(std::optional<std::string_view> rayon_num_threads,
                         std::optional<std::string_view> rayon_rs_num_cpus,
                         std::optional<std::size_t> available_processors);

// `worker_count` of this process's environment and processors.
std::size_t worker_count_from_environment();

class WorkerPool {
public:
    // How long a worker that has run out of work, or a caller that waits for the workers, keeps
    // polling before it sleeps. Long enough to bridge the interpreter's work between two calls in
    // a loop (a few microseconds to some tens), which is cheaper than waking a sleeper (on a
    // virtual machine some 10 µs for the waker and 40 µs until the sleeper runs); short enough
    // that an idle pool costs nothing measurable.
    static constexpr std::chrono::microseconds spin_duration{100};

    // Starts `workers` threads. A thread that the system cannot start is not retried: the pool
    // keeps those that did start, possibly none, and works with them.
    explicit WorkerPool(std::size_t workers);

    // Wakes the workers and joins them. Must not run while a loop is in progress.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The number of workers that are running.
    std::size_t size() const noexcept { return threads_.size(); }

    // Calls body(begin, end) for disjoint chunks [begin, end) that together cover [0, n), and
    // returns when all calls have returned; their writes are then visible to the caller. Chunks
    // hold at least `min_chunk` indices (the last one may hold fewer): the least work that is
    // worth handing to another thread. A range of at most `min_chunk` indices, and any range of
    // a pool without workers, runs as one call on the calling thread, and no worker is woken.
    // The body must not throw and must not use this pool. Concurrent callers take turns.
    template <class Body>
    void for_each_chunk(std::uint64_t n, std::uint64_t min_chunk, Body& body) {
        run(n, min_chunk, &body, &pool_call<Body>, nullptr, nullptr);
    }

    template <class Body>
    void for_each_chunk(std::uint64_t n, Body& body) {
        for_each_chunk(n, 1, body);
    }

    // The same, and the calling thread calls ready(begin, end) for consecutive ranges [begin, end)
    // in ascending order, each as soon as every body call inside it has returned (its writes are
    // then visible); together they cover [0, n). Between them, while fewer than `size()` workers
    // have joined, the calling thread runs chunks itself. `ready` must not throw and must not use
    // this pool, neither directly nor through code it runs (the caller holds the pool until the
    // loop ends); it may do work that needs the caller's thread.
    template <class Body, class Ready>
    void for_each_chunk(std::uint64_t n, std::uint64_t min_chunk, Body& body, Ready& ready) {
        run(n, min_chunk, &body, &pool_call<Body>, &ready, &pool_call<Ready>);
    }

    template <class Body, class Ready>
    void for_each_chunk(std::uint64_t n, Body& body, Ready& ready) {
        for_each_chunk(n, 1, body, ready);
    }

private:
    using ChunkFn = void (*)(void* context, std::uint64_t begin, std::uint64_t end) noexcept;

    template <class F>
    static void pool_call(void* context, std::uint64_t begin, std::uint64_t end) noexcept {
        (*static_cast<F*>(context))(begin, end);
    }

    void run(std::uint64_t n, std::uint64_t min_chunk, void* context, ChunkFn chunk_fn,
             void* ready_context, ChunkFn ready_fn);
    bool caller_runs_chunk() noexcept;
    void wait_for_chunk(std::uint64_t index) noexcept;
    void wait_for_workers_to_leave() noexcept;
    void worker_main() noexcept;
    std::uint32_t await_job(std::uint32_t last) noexcept;
    void leave_job() noexcept;

    std::vector<std::thread> threads_;

    std::mutex submit_;  // one loop at a time

    // The job word: (sequence number << 1) | open. The caller fills in the job below, then stores
    // a new sequence number with the open bit; workers poll this word and then sleep on it.
    alignas(64) std::atomic<std::uint32_t> job_word_{0};
    std::atomic<std::uint32_t> sleepers_{0};  // workers asleep on the job word, or about to be
    std::atomic<bool> stop_{false};

    // The job, written by the caller only while no worker is inside one (active_ == 0) and before
    // it opens the job word; read by the workers once they have entered.
    void* context_ = nullptr;
    ChunkFn chunk_fn_ = nullptr;
    std::uint64_t chunk_ = 1;
    bool wake_sleepers_ = false;  // the range is long enough to wake sleeping workers for
    // Per chunk of a job with a `ready` callback: set to 1 once its body call has returned.
    std::atomic<std::uint32_t>* finished_ = nullptr;

    alignas(64) std::atomic<std::uint64_t> next_{0};  // first index not yet claimed
    // The length of the range. Atomic because a worker compares it with next_ before it enters,
    // to skip a job that has no chunk left, and that may overlap with the next caller's store.
    std::atomic<std::uint64_t> job_n_{0};
    alignas(64) std::atomic<std::uint32_t> active_{0};  // workers inside the job
    std::atomic<std::uint32_t> joined_{0};            // workers that have entered the open job
    // What the caller sleeps on, if it does: 1 + the chunk whose flag it waits for, or
    // `waiting_for_leave` while it waits for active_ to reach 0; 0 while it does not sleep.
    static constexpr std::uint64_t waiting_for_leave = ~std::uint64_t{0};
    alignas(64) std::atomic<std::uint64_t> caller_sleeps_on_{0};
};

// The process-wide pool, with `worker_count_from_environment()` workers (the environment is read
// by the first call only). Made by the first call and kept for the life of the process; a child
// made by fork(), which inherits none of the parent's threads, gets a pool of its own of the same
// size at its first call.
WorkerPool& global_worker_pool();

}  // namespace tavu
