#include "processor_count.hpp"
#include "worker_pool.hpp"

#include "preconditioning.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using std::nullopt;

TEST(ParseDecimalCount, DigitsAfterAnOptionalPlus) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"8", 8},
        {"+8", 8},
        {"0007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", nullopt},  // beyond 2^64 - 1
        {"99999999999999999999", nullopt},
        {"", nullopt},
        {"+", nullopt},
        {"-1", nullopt},
        {"-0", nullopt},
        {"++1", nullopt},
        {" 4", nullopt},
        {"4 ", nullopt},
        {"4\n", nullopt},
        {"0x10", nullopt},
        {"1e3", nullopt},
        {"\xd9\xa3", nullopt},  // a non-ASCII digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavu::parse_decimal_count(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(WorkerCount, EnvironmentRules) {
    struct Case {
        std::optional<std::string_view> num_threads;
        std::optional<std::string_view> rs_num_cpus;
        std::optional<std::size_t> available;
        std::size_t expected;
    };
    const Case cases[] = {
        {nullopt, nullopt, 6, 6},
        {nullopt, nullopt, nullopt, 1},  // processors unknown
        {nullopt, nullopt, 0, 1},
        {"3", nullopt, 6, 3},
        {"+3", "5", 6, 3},            // RAYON_NUM_THREADS wins
        {"0", "5", 6, 6},             // 0 asks for the default, RAYON_RS_NUM_CPUS is not looked at
        {"0", "5", nullopt, 1},
        {"-1", "5", 6, 5},            // no number: fall through to RAYON_RS_NUM_CPUS
        {"", "5", 6, 5},
        {"abc", "5", 6, 5},
        {"18446744073709551616", "5", 6, 5},
        {nullopt, "5", 6, 5},
        {nullopt, "0", 6, 6},         // 0 there is no positive count: the default
        {nullopt, "x", 6, 6},
        {"x", "-2", nullopt, 1},
        {"70000", nullopt, 6, 65535},  // cut to 65535
        {"18446744073709551615", nullopt, 6, 65535},
        {nullopt, "65536", 6, 65535},
        {nullopt, nullopt, 100000, 65535},
        {"65535", nullopt, 6, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavu::worker_count(c.num_threads, c.rs_num_cpus, c.available), c.expected)
            << "RAYON_NUM_THREADS=" << c.num_threads.value_or("<unset>")
            << " RAYON_RS_NUM_CPUS=" << c.rs_num_cpus.value_or("<unset>")
            << " available=" << (c.available ? std::to_string(*c.available) : "<unknown>");
    }
}

TEST(Cgroup, PathsFromProcSelfCgroup) {
    const std::string hybrid =
        "12:pids:/user.slice\n"
        "11:cpu,cpuacct:/docker/abc\n"
        "10:cpuset:/docker/abc\n"
        "1:name=systemd:/docker/abc\n"
        "0::/docker/abc\n";
    EXPECT_EQ(tavu::cgroup_v1_cpu_path(hybrid), "/docker/abc");
    EXPECT_EQ(tavu::cgroup_v2_path(hybrid), "/docker/abc");

    const std::string unified = "0::/user.slice/user-1000.slice/session-2.scope\n";
    EXPECT_EQ(tavu::cgroup_v2_path(unified), "/user.slice/user-1000.slice/session-2.scope");
    EXPECT_EQ(tavu::cgroup_v1_cpu_path(unified), nullopt);

    // "cpuset" and "cpuacct" alone are not the cpu controller; a path may contain ':'.
    const std::string v1 = "3:cpuset:/a\n2:cpuacct:/b\n1:cpu:/odd:path\n";
    EXPECT_EQ(tavu::cgroup_v1_cpu_path(v1), "/odd:path");
    EXPECT_EQ(tavu::cgroup_v2_path(v1), nullopt);

    EXPECT_EQ(tavu::cgroup_v2_path(""), nullopt);
    EXPECT_EQ(tavu::cgroup_v1_cpu_path("garbage\n"), nullopt);
}

TEST(Cgroup, MountsFromMountinfo) {
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
        "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
        "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 master:3 - cgroup "
        "cgroup rw,cpu,cpuacct\n"
        "42 32 0:39 / /sys/fs/cgroup/my\\040unified rw,relatime shared:7 - cgroup2 cgroup2 rw\n";
    const auto v1 = tavu::cgroup_v1_cpu_mount(mountinfo);
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->root, "/docker/abc");
    EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/cpu,cpuacct");
    const auto v2 = tavu::cgroup_v2_mount(mountinfo);
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(v2->root, "/");
    EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/my unified");  // octal escape of a space

    EXPECT_EQ(tavu::cgroup_v2_mount("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"), nullopt);
    EXPECT_EQ(tavu::cgroup_v1_cpu_mount("34 32 0:31 / /c rw - cgroup cgroup rw,cpuacct\n"), nullopt);
    EXPECT_EQ(tavu::cgroup_v1_cpu_mount("truncated line\n"), nullopt);
}

TEST(Cgroup, DirectoriesFromGroupUpToMountPoint) {
    using Dirs = std::vector<std::string>;
    const tavu::CgroupMount at_root{"/", "/sys/fs/cgroup"};
    EXPECT_EQ(tavu::cgroup_directories("/a/b", at_root),
              (Dirs{"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}));
    EXPECT_EQ(tavu::cgroup_directories("/", at_root), Dirs{"/sys/fs/cgroup"});

    // A container sees only its own part of the hierarchy, mounted from /docker/abc.
    const tavu::CgroupMount nested{"/docker/abc", "/sys/fs/cgroup/cpu"};
    EXPECT_EQ(tavu::cgroup_directories("/docker/abc", nested), Dirs{"/sys/fs/cgroup/cpu"});
    EXPECT_EQ(tavu::cgroup_directories("/docker/abc/job", nested),
              (Dirs{"/sys/fs/cgroup/cpu/job", "/sys/fs/cgroup/cpu"}));
    EXPECT_EQ(tavu::cgroup_directories("/docker/abcd", nested), Dirs{});
    EXPECT_EQ(tavu::cgroup_directories("/other", nested), Dirs{});
}

TEST(Cgroup, QuotaFiles) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    const Case cpu_max[] = {
        {"max 100000\n", nullopt},
        {"200000 100000\n", 2},
        {"250000 100000", 2},  // whole CPUs, rounded down
        {"50000 100000\n", 1},  // but at least one
        {"100000 0\n", nullopt},
        {"", nullopt},
        {"150000\n", nullopt},
        {"x 100000\n", nullopt},
    };
    for (const Case& c : cpu_max) {
        EXPECT_EQ(tavu::cpu_max_limit(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(tavu::cfs_quota_limit("-1\n", "100000\n"), nullopt);
    EXPECT_EQ(tavu::cfs_quota_limit("400000\n", "100000\n"), 4u);
    EXPECT_EQ(tavu::cfs_quota_limit("10000\n", "100000\n"), 1u);
    EXPECT_EQ(tavu::cfs_quota_limit("400000\n", "0\n"), nullopt);
    EXPECT_EQ(tavu::cfs_quota_limit("", "100000"), nullopt);
}

// The limit of a group is the tightest quota on the way up to the root of its hierarchy, over
// both hierarchies of a hybrid system.
TEST(Cgroup, TightestQuotaOverAncestorsAndHierarchies) {
    const std::string cgroup = "4:cpu,cpuacct:/jobs/a\n0::/user/task\n";
    const std::string mountinfo =
        "33 32 0:30 / /cg1/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
        "42 32 0:39 / /cg2 rw - cgroup2 cgroup2 rw\n";
    const auto limit_with = [&](std::map<std::string, std::string> files) {
        return tavu::cgroup_cpu_limit(cgroup, mountinfo, [&](const std::string& path) {
            const auto it = files.find(path);
            return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    };
    EXPECT_EQ(limit_with({}), nullopt);
    EXPECT_EQ(limit_with({{"/cg2/user/task/cpu.max", "max 100000\n"},
                          {"/cg2/user/cpu.max", "300000 100000\n"},
                          {"/cg2/cpu.max", "800000 100000\n"}}),
              3u);
    EXPECT_EQ(limit_with({{"/cg1/cpu/jobs/a/cpu.cfs_quota_us", "-1\n"},
                          {"/cg1/cpu/jobs/a/cpu.cfs_period_us", "100000\n"},
                          {"/cg1/cpu/jobs/cpu.cfs_quota_us", "600000\n"},
                          {"/cg1/cpu/jobs/cpu.cfs_period_us", "100000\n"},
                          {"/cg2/user/cpu.max", "700000 100000\n"}}),
              6u);
    // A quota without its period is no limit.
    EXPECT_EQ(limit_with({{"/cg1/cpu/jobs/a/cpu.cfs_quota_us", "200000\n"}}), nullopt);
}

TEST(AvailableProcessors, WithinTheAffinityMask) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const auto count = tavu::available_processors();
    ASSERT_TRUE(count.has_value());
    EXPECT_GE(*count, 1u);
    EXPECT_LE(*count, static_cast<std::size_t>(CPU_COUNT(&set)));
}

TEST(WorkerCount, ReadsTheEnvironment) {
    const auto available = tavu::available_processors();
    ASSERT_EQ(setenv("RAYON_NUM_THREADS", "+3", 1), 0);
    ASSERT_EQ(setenv("RAYON_RS_NUM_CPUS", "5", 1), 0);
    EXPECT_EQ(tavu::worker_count_from_environment(), 3u);
    ASSERT_EQ(unsetenv("RAYON_NUM_THREADS"), 0);
    EXPECT_EQ(tavu::worker_count_from_environment(), 5u);
    ASSERT_EQ(unsetenv("RAYON_RS_NUM_CPUS"), 0);
    EXPECT_EQ(tavu::worker_count_from_environment(), available.value_or(1));
}

// Every index of [0, n) is handed out exactly once, in chunks that cover the range, for every
// pool size and range length, also over many jobs in a row on one pool.
TEST(WorkerPool, EveryIndexExactlyOnce) {
    for (std::size_t workers : {0u, 1u, 2u, 5u, 16u}) {
        tavu::WorkerPool pool(workers);
        EXPECT_EQ(pool.size(), workers);
        for (std::uint64_t n : {0u, 1u, 2u, 3u, 17u, 64u, 1001u, 100000u}) {
            std::vector<int> visits(n, 0);
            std::atomic<std::uint64_t> covered{0};
            auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                for (std::uint64_t i = begin; i < end; ++i) {
                    ++visits[i];  // plain write: each index belongs to one chunk only
                }
                covered.fetch_add(end - begin, std::memory_order_relaxed);
            };
            pool.for_each_chunk(n, body);
            EXPECT_EQ(covered.load(), n);
            for (std::uint64_t i = 0; i < n; ++i) {
                ASSERT_EQ(visits[i], 1) << "workers=" << workers << " n=" << n << " i=" << i;
            }
        }
        for (int round = 0; round < 500; ++round) {
            std::vector<std::uint64_t> out(7, 0);
            auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                for (std::uint64_t i = begin; i < end; ++i) {
                    out[i] = i * i + round;
                }
            };
            pool.for_each_chunk(out.size(), body);
            for (std::uint64_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], i * i + round) << "round " << round;
            }
        }
    }
}

// With a `ready` callback the caller receives consecutive ranges in ascending order that cover
// [0, n), each only after every index in it has been written, and on its own thread.
TEST(WorkerPool, ReadyRangesComeInOrderOnceFinished) {
    for (std::size_t workers : {0u, 1u, 3u, 8u}) {
        tavu::WorkerPool pool(workers);
        for (std::uint64_t n : {0u, 1u, 5u, 31u, 32u, 33u, 1000u, 100003u}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::uint64_t> out(n, 0);
                auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                    for (std::uint64_t i = begin; i < end; ++i) {
                        out[i] = i + 1;
                    }
                };
                const std::thread::id caller = std::this_thread::get_id();
                std::uint64_t next = 0;
                bool ok = true;
                auto ready = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                    ok = ok && begin == next && end > begin && end <= n &&
                         std::this_thread::get_id() == caller;
                    for (std::uint64_t i = begin; ok && i < end; ++i) {
                        ok = out[i] == i + 1;
                    }
                    next = end;
                };
                pool.for_each_chunk(n, body, ready);
                ASSERT_TRUE(ok) << "workers=" << workers << " n=" << n << " round=" << round;
                ASSERT_EQ(next, n) << "workers=" << workers << " n=" << n;
            }
        }
    }
}

// A range of at most `min_chunk` indices is one call on the calling thread; a longer one is cut
// into chunks of at least `min_chunk` indices (the last may be shorter), whoever runs them.
TEST(WorkerPool, MinimalChunksAndCallerOnlyRanges) {
    struct Case {
        std::size_t workers;
        std::uint64_t n;
        std::uint64_t min_chunk;
        bool caller_only;
    };
    const Case cases[] = {
        {8, 1, 1, true},    {8, 5, 5, true},      {8, 5, 100, true},   {3, 64, 64, true},
        {0, 1000, 1, true},  // no workers: the caller runs everything as one call
        {8, 6, 5, false},   {8, 1000, 7, false},  {2, 1000, 300, false}, {8, 3, 1, false},
        {64, 3, 1, false},  {64, 100, 0, false},  // min_chunk 0 counts as 1
    };
    for (const Case& c : cases) {
        tavu::WorkerPool pool(c.workers);
        for (int round = 0; round < 50; ++round) {
            const std::thread::id caller = std::this_thread::get_id();
            std::mutex mutex;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
            bool on_caller = true;
            auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                std::lock_guard lock(mutex);
                chunks.emplace_back(begin, end);
                on_caller = on_caller && std::this_thread::get_id() == caller;
            };
            pool.for_each_chunk(c.n, c.min_chunk, body);
            std::sort(chunks.begin(), chunks.end());
            const auto label = ::testing::Message() << "workers=" << c.workers << " n=" << c.n
                                                    << " min_chunk=" << c.min_chunk;
            if (c.caller_only) {
                ASSERT_EQ(chunks.size(), 1u) << label;
                ASSERT_TRUE(on_caller) << label;
            }
            std::uint64_t next = 0;
            for (const auto& [begin, end] : chunks) {
                ASSERT_EQ(begin, next) << label;
                ASSERT_GT(end, begin) << label;
                if (end != c.n) {
                    ASSERT_GE(end - begin, std::max<std::uint64_t>(c.min_chunk, 1)) << label;
                }
                next = end;
            }
            ASSERT_EQ(next, c.n) << label;
        }
    }
}

// The hand-off between caller and workers, hot and cold: thousands of jobs back to back (the
// workers never get to sleep), then jobs after a pause long enough for every worker to fall
// asleep, with and without a `ready` callback, long ranges (which wake sleepers) and short ones
// (which the caller may have to do alone). Every job must cover its range exactly once.
TEST(WorkerPool, BackToBackJobsAndJobsAfterSleep) {
    for (std::size_t workers : {1u, 3u, 8u}) {
        tavu::WorkerPool pool(workers);
        std::vector<std::uint32_t> out;
        std::uint32_t stamp = 0;
        const auto job = [&](std::uint64_t n, std::uint64_t min_chunk, bool with_ready) {
            ++stamp;
            out.assign(n, 0);
            auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                for (std::uint64_t i = begin; i < end; ++i) {
                    out[i] = out[i] == 0 ? stamp : ~0u;  // a second visit spoils the entry
                }
            };
            std::uint64_t next = 0;
            bool in_order = true;
            auto ready = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                in_order = in_order && begin == next && end > begin;
                for (std::uint64_t i = begin; in_order && i < end; ++i) {
                    in_order = out[i] == stamp;
                }
                next = end;
            };
            if (with_ready) {
                pool.for_each_chunk(n, min_chunk, body, ready);
            } else {
                pool.for_each_chunk(n, min_chunk, body);
            }
            bool exact = !with_ready || (in_order && next == n);
            for (std::uint64_t i = 0; i < n; ++i) {
                exact = exact && out[i] == stamp;
            }
            return exact;
        };
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t n = 1 + static_cast<std::uint64_t>(i * 37 % 400);
            ASSERT_TRUE(job(n, 1 + i % 5, i % 3 == 0)) << "workers=" << workers << " job " << i;
        }
        for (int pause = 0; pause < 4; ++pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all workers asleep
            const std::uint64_t n = pause % 2 == 0 ? 5000 : 12;
            ASSERT_TRUE(job(n, 2, pause >= 2)) << "workers=" << workers << " after pause " << pause;
            ASSERT_TRUE(job(n, 2, pause < 2)) << "workers=" << workers << " after pause " << pause;
        }
    }
}

// A long range wakes sleeping workers: here the first chunk cannot finish until a chunk has started
// on another thread, which only a worker that has been woken can do.
TEST(WorkerPool, SleepingWorkersAreWokenForLongRanges) {
    for (std::size_t workers : {1u, 4u}) {
        tavu::WorkerPool pool(workers);
        for (int pause = 0; pause < 3; ++pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<bool> elsewhere{false};
            auto body = [&](std::uint64_t begin, std::uint64_t) noexcept {
                if (std::this_thread::get_id() != caller) {
                    elsewhere.store(true);
                } else if (begin == 0) {
                    while (!elsewhere.load()) {
                        std::this_thread::yield();
                    }
                }
            };
            pool.for_each_chunk(64, 1, body);
            EXPECT_TRUE(elsewhere.load());
        }
    }
}

TEST(WorkerPool, CallersFromSeveralThreadsTakeTurns) {
    tavu::WorkerPool pool(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<int> out(50 + t, -1);
                auto body = [&](std::uint64_t begin, std::uint64_t end) noexcept {
                    for (std::uint64_t i = begin; i < end; ++i) {
                        out[i] = static_cast<int>(i) + t;
                    }
                };
                pool.for_each_chunk(out.size(), body);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (out[i] != static_cast<int>(i) + t) {
                        failures.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

std::uint64_t virtual_memory_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Runs in a child process: with the address space capped just above its present size, thread
// stacks cannot be mapped, so the pool starts fewer workers than asked (possibly none). The
// values must come out all the same, without a failure and without a word on stderr.
[[noreturn]] void compute_with_capped_address_space(std::uint64_t headroom) {
    const tavu::EigenBasisTransformLowestOrder value(300, 1.5);
    std::vector<double> serial(300);
    for (std::uint64_t l = 0; l < 300; ++l) {
        serial[l] = value.get_generalized_eigenvalue(l, 25);
    }
    const rlimit cap{virtual_memory_bytes() + headroom, RLIM_INFINITY};
    if (cap.rlim_cur == headroom || setrlimit(RLIMIT_AS, &cap) != 0) {
        std::_Exit(3);
    }
    tavu::WorkerPool pool(8);
    if (pool.size() >= 8) {
        std::_Exit(4);  // the cap did not bite; the test would prove nothing
    }
    for (int round = 0; round < 3; ++round) {
        const std::vector<double> all = value.get_generalized_eigenvalues(25, pool);
        for (std::uint64_t l = 0; l < 300; ++l) {
            if (std::bit_cast<std::uint64_t>(all[l]) != std::bit_cast<std::uint64_t>(serial[l])) {
                std::_Exit(5);
            }
        }
    }
    std::_Exit(0);
}

TEST(WorkerPoolDeathTest, ThreadsThatCannotStartAreDoneWithout) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t MiB = 1 << 20;
    // No room for a single 8 MiB stack, then room for about two.
    EXPECT_EXIT(compute_with_capped_address_space(2 * MiB), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(compute_with_capped_address_space(2 * MiB + 17 * MiB), testing::ExitedWithCode(0),
                "^$");
}

// The process-wide pool stays alive until the process ends; exit() must neither wait for its
// workers nor pull state from under them.
TEST(WorkerPoolDeathTest, ProcessExitsWithThePoolRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Large enough to wake the workers.
            const auto all = tavu::EigenBasisTransformLowestOrder(1024, 1.0).get_generalized_eigenvalues(4);
            std::exit(all.size() == 1024 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    // The size is read from the environment once, when the pool is made.
    EXPECT_EXIT(
        {
            setenv("RAYON_NUM_THREADS", "5", 1);
            const std::size_t first = tavu::global_worker_pool().size();
            setenv("RAYON_NUM_THREADS", "2", 1);
            std::exit(first == 5 && tavu::global_worker_pool().size() == 5 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(
        {
            (void)tavu::global_worker_pool();
            std::quick_exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// A child made by fork() inherits the pool object but none of its threads; it gets a pool of its
// own instead of waiting forever for workers that do not exist.
TEST(WorkerPool, UsableAfterFork) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not support threads started after a fork";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The parent's workers may still be setting up their allocator caches when fork() runs; GCC
    // 12's AddressSanitizer allocator does not take its locks around fork(), so the child can
    // inherit one of them held and hang on its first allocation. glibc's malloc is fork-safe.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe while other threads allocate";
#endif
    // Large enough to go to the workers, so that the child's own pool computes.
    const tavu::EigenBasisTransformLowestOrder value(256, 1.0);
    const std::vector<double> parent = value.get_generalized_eigenvalues(10);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(20);  // a hang ends as SIGALRM instead of blocking the test run
        const std::vector<double> again = value.get_generalized_eigenvalues(10);
        std::_Exit(again == parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
