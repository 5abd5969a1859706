// How many processors this process may use: the CPUs of its affinity mask, limited by the CPU
// bandwidth quota of its control group (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us` over
// `cpu.cfs_period_us`).
//
// The parsers below are pure functions of the text of /proc/self/cgroup, /proc/self/mountinfo and
// the quota files, so each step can be checked against fixture text; `available_processors` is the
// only function here that reads the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu {

// A decimal count as Rust's `usize::from_str` reads it: one optional '+', then one or more ASCII
// digits and nothing else (no spaces, no '-'), at most 2^64 - 1. Anything else is no number.
std::optional<std::uint64_t> parse_decimal_count(std::string_view text);

// The cgroup path of the unified (v2) hierarchy: the "0::<path>" line of /proc/self/cgroup.
std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup);

// The cgroup path of the v1 hierarchy that carries the "cpu" controller (a line
// "<id>:<controller,...>:<path>" whose controller list names "cpu").
std::optional<std::string> cgroup_v1_cpu_path(std::string_view proc_self_cgroup);

// Where a cgroup hierarchy is mounted: the directory of the hierarchy that is mounted (`root`,
// field 4 of mountinfo) and the place it is mounted at (`mount_point`, field 5), unescaped.
struct CgroupMount {
    std::string root;
    std::string mount_point;
};

// The first mount of file system type "cgroup2" in /proc/self/mountinfo.
std::optional<CgroupMount> cgroup_v2_mount(std::string_view mountinfo);

// The first mount of file system type "cgroup" whose super options name the "cpu" controller.
std::optional<CgroupMount> cgroup_v1_cpu_mount(std::string_view mountinfo);

// The directories that hold the quota files of `group_path` and of its ancestors inside `mount`,
// from the group itself up to the mount point. A quota on any of them limits the process. Empty
// when the group lies outside the mounted part of the hierarchy.
std::vector<std::string> cgroup_directories(std::string_view group_path, const CgroupMount& mount);

// Whole CPUs granted by a cgroup v2 `cpu.max` file ("<quota> <period>", or "max <period>" for no
// limit): quota / period rounded down, at least 1. No value when there is no limit or the text is
// not understood.
std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max);

// The same for cgroup v1: `cpu.cfs_quota_us` ("-1" for no limit) over `cpu.cfs_period_us`.
std::optional<std::uint64_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us);

// Reads a whole file; no value when it cannot be read.
using CgroupFileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The tightest CPU limit of the cgroup named in `proc_self_cgroup` and of its ancestors, in the
// v2 hierarchy and in the v1 hierarchy of the cpu controller, whichever of them exist in
// `mountinfo`. No value when nothing limits the group.
std::optional<std::uint64_t> cgroup_cpu_limit(std::string_view proc_self_cgroup,
                                              std::string_view mountinfo,
                                              const CgroupFileReader& read_file);

// The processors available to this process: the CPUs of its affinity mask (or, when the mask
// cannot be read, the online CPUs), capped by the tightest cgroup CPU quota on the way from its
// cgroup to the hierarchy's root. No value when the count cannot be found out.
std::optional<std::size_t> available_processors();

}  // namespace tavu
