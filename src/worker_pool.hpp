// A small pool of worker threads for loops whose iterations are independent.
//
// The caller hands over an index range [0, n) and a body; the workers claim chunks of the range
// from a shared atomic counter, run the body on each chunk, and the caller blocks until every
// index is done. Each index is handed to the body exactly once, so a body that writes only the
// entries of its own indices needs no lock, and its results do not depend on the number of
// workers or on how the range was split.
//
// The process-wide pool (`global_worker_pool`) is made at its first use and never destroyed: its
// workers stay blocked on the pool's condition variable while the process runs static destructors
// and exits, so leaving the process never waits for them and never tears down state they use.
#pragma once

#include <atomic>
#include <condition_variable>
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
    // Starts `workers` threads. A thread that the system cannot start is not retried: the pool
    // keeps those that did start, possibly none, and works with them.
    explicit WorkerPool(std::size_t workers);

    // Lets the workers finish their wait and joins them. Must not run while a loop is in progress.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The number of workers that are running.
    std::size_t size() const noexcept { return threads_.size(); }

    // Calls body(begin, end) for disjoint chunks [begin, end) that together cover [0, n), and
    // returns when all calls have returned; their writes are then visible to the caller. The
    // chunks run on the workers; a pool without workers runs [0, n) on the calling thread. The
    // body must not throw and must not use this pool. Concurrent callers take turns.
    template <class Body>
    void for_each_chunk(std::uint64_t n, Body& body) {
        run(n, &body, &pool_call<Body>, nullptr, nullptr);
    }

    // The same, and while the workers run, the calling thread calls ready(begin, end) for
    // consecutive ranges [begin, end) in ascending order, each as soon as every body call inside
    // it has returned (its writes are then visible); together they cover [0, n). `ready` must not
    // throw and must not use this pool, neither directly nor through code it runs (the caller
    // holds the pool until the loop ends); it may do work that needs the caller's thread.
    template <class Body, class Ready>
    void for_each_chunk(std::uint64_t n, Body& body, Ready& ready) {
        run(n, &body, &pool_call<Body>, &ready, &pool_call<Ready>);
    }

private:
    using ChunkFn = void (*)(void* context, std::uint64_t begin, std::uint64_t end) noexcept;

    template <class F>
    static void pool_call(void* context, std::uint64_t begin, std::uint64_t end) noexcept {
        (*static_cast<F*>(context))(begin, end);
    }

    void run(std::uint64_t n, void* context, ChunkFn chunk_fn, void* ready_context, ChunkFn ready_fn);
    void worker_main() noexcept;
    void work_on_job() noexcept;

    std::vector<std::thread> threads_;

    std::mutex submit_;  // one loop at a time

    // The current job, guarded by mutex_ except for the counter `next_`.
    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a job was published, or stop
    std::condition_variable done_;  // caller: a worker left the job
    bool stop_ = false;
    bool job_open_ = false;
    std::uint64_t generation_ = 0;  // number of the latest job
    std::size_t active_ = 0;        // workers inside the open job
    void* context_ = nullptr;
    ChunkFn chunk_fn_ = nullptr;
    std::uint64_t n_ = 0;
    std::uint64_t chunk_ = 1;
    std::atomic<std::uint64_t> next_{0};  // first index not yet claimed
    // Per chunk of a job with a `ready` callback: set to 1 once its body call has returned.
    std::atomic<std::uint8_t>* finished_ = nullptr;
};

// The process-wide pool, with `worker_count_from_environment()` workers (the environment is read
// by the first call only). Made by the first call and kept for the life of the process; a child
// made by fork(), which inherits none of the parent's threads, gets a pool of its own of the same
// size at its first call.
WorkerPool& global_worker_pool();

}  // namespace tavu
