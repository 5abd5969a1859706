#include "worker_pool.hpp"

#include "processor_count.hpp"

#include <unistd.h>

#include <algorithm>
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
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::run(std::uint64_t n, void* context, ChunkFn chunk_fn, void* ready_context,
                     ChunkFn ready_fn) {
    if (n == 0) {
        return;
    }
    if (threads_.empty()) {
        chunk_fn(context, 0, n);
        if (ready_fn != nullptr) {
            ready_fn(ready_context, 0, n);
        }
        return;
    }
    std::lock_guard submit(submit_);
    // About four chunks per worker: enough to even out workers that start late or run slower,
    // few enough that claiming stays cheap next to the work of a chunk.
    const std::uint64_t chunk = std::max<std::uint64_t>(n / (4 * threads_.size()), 1);
    // Fewer than 8 chunks per worker (n / chunk < 8 workers), so this stays small.
    const std::uint64_t chunks = (n - 1) / chunk + 1;
    std::unique_ptr<std::atomic<std::uint8_t>[]> finished;
    if (ready_fn != nullptr) {
        finished.reset(new std::atomic<std::uint8_t>[static_cast<std::size_t>(chunks)]);
        for (std::uint64_t c = 0; c < chunks; ++c) {
            finished[c].store(0, std::memory_order_relaxed);
        }
    }
    {
        std::lock_guard lock(mutex_);
        context_ = context;
        chunk_fn_ = chunk_fn;
        n_ = n;
        chunk_ = chunk;
        finished_ = finished.get();
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
        job_open_ = true;
    }
    wake_.notify_all();

    // Chunks are claimed in ascending order, so the ranges become ready roughly in order too;
    // the caller takes each one as soon as it is finished.
    if (ready_fn != nullptr) {
        for (std::uint64_t c = 0; c < chunks; ++c) {
            finished[c].wait(0, std::memory_order_acquire);
            const std::uint64_t begin = c * chunk;
            ready_fn(ready_context, begin, begin + std::min(chunk, n - begin));
        }
    }

    // Every index has been claimed once the counter has passed n, and every claimed chunk is
    // finished once no worker is left inside the job. Workers leave under `mutex_`, which
    // publishes their writes to this thread. Closing the job under the same lock keeps workers
    // that wake up late out of it. Only then may `finished` go: a worker may still be inside
    // notify_one() on it after the caller has seen its flag.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return active_ == 0 && next_.load(std::memory_order_relaxed) >= n; });
    job_open_ = false;
    finished_ = nullptr;
}

void WorkerPool::worker_main() noexcept {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (job_open_ && generation_ != seen); });
        if (stop_) {
            return;
        }
        seen = generation_;
        ++active_;
        void* const context = context_;
        const ChunkFn chunk_fn = chunk_fn_;
        const std::uint64_t n = n_;
        const std::uint64_t chunk = chunk_;
        std::atomic<std::uint8_t>* const finished = finished_;
        lock.unlock();

        // Each worker overshoots the counter at most once by one chunk, so with n below 2^62
        // (an index range of doubles always is) the counter cannot wrap.
        for (;;) {
            const std::uint64_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= n) {
                break;
            }
            chunk_fn(context, begin, begin + std::min(chunk, n - begin));
            if (finished != nullptr) {
                std::atomic<std::uint8_t>& flag = finished[begin / chunk];
                flag.store(1, std::memory_order_release);
                flag.notify_one();
            }
        }

        lock.lock();
        if (--active_ == 0) {
            done_.notify_all();
        }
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
