/*
 * Counts the processors this process may use: the CPUs in its affinity mask, or the online CPUs
 * when the mask can't be read, capped by the smallest CPU bandwidth quota set on its cgroup or any
 * ancestor. The cgroup path from /proc/self/cgroup is mapped through the mount root and mount
 * point from /proc/self/mountinfo to a list of directories, from the group up to the mount point.
 * Each directory's quota files are parsed into whole CPUs, and the minimum over the v2 hierarchy
 * and the v1 cpu hierarchy is kept. The parsers work only on text handed to them; file reads go
 * through the reader passed to cgroup_cpu_limit.
 */
#include "processor_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavu {

namespace {

// Splits `text` at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> processor_count_split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        // A trailing separator leaves an empty last piece ("a\n" gives "a" and ""), and empty text
        // gives one empty piece; the line parsers reject such empty lines.
        const std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Empty or all-whitespace text yields an empty view, which parse_decimal_count rejects.
std::string_view processor_count_trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Items must match exactly, so "cpu,cpuacct" names "cpu" but "cpuacct" or "cpuset" alone do not.
bool processor_count_names(std::string_view comma_list, std::string_view name) {
    for (std::string_view item : processor_count_split(comma_list, ',')) {
        if (item == name) {
            return true;
        }
    }
    return false;
}

// mountinfo writes space, tab, newline and backslash in paths as three-digit octal escapes
// ("\040" and so on); everything else stands as it is.
std::string processor_count_unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands. For example
        // "a\040b" becomes "a b", since 0*64 + 4*8 + 0 = 32.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                                (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// One line of /proc/self/cgroup: "<hierarchy id>:<controller list>:<path>". The path may itself
// contain ':', so only the first two separate fields.
struct CgroupLine {
    std::string_view id;
    std::string_view controllers;
    std::string_view path;
};

// "0::/user.slice" gives id "0", an empty controller list and path "/user.slice". A line with
// fewer than two colons, such as the empty last line, gives no value.
std::optional<CgroupLine> processor_count_cgroup_line(std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    return CgroupLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                      line.substr(second + 1)};
}

// One line of /proc/self/mountinfo:
//   id parent major:minor root mount-point options [optional fields...] - fstype source super-options
struct MountLine {
    std::string_view root;
    std::string_view mount_point;
    std::string_view fstype;
    std::string_view super_options;
};

std::optional<MountLine> processor_count_mount_line(std::string_view line) {
    const std::vector<std::string_view> fields = processor_count_split(line, ' ');
    // Ten fields is the least a line can have: six fixed fields, the "-" separator and three
    // fields after it.
    if (fields.size() < 10) {
        return std::nullopt;
    }
    // The search starts at field 6 because the optional fields begin there, so a root or mount
    // point that is itself "-" is never taken for the separator.
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    // When no "-" is found, the distance is 0 and the line is rejected; otherwise fstype, source
    // and super options must all follow it.
    if (std::distance(dash, fields.end()) < 4) {
        return std::nullopt;
    }
    return MountLine{fields[3], fields[4], dash[1], dash[3]};
}

template <class Match>
std::optional<CgroupMount> processor_count_find_mount(std::string_view mountinfo, Match match) {
    for (std::string_view line : processor_count_split(mountinfo, '\n')) {
        const auto mount = processor_count_mount_line(line);
        // The first matching line wins. Root and mount point are unescaped so they compare with
        // the plain paths of /proc/self/cgroup.
        if (mount && match(*mount)) {
            return CgroupMount{processor_count_unescape(mount->root),
                               processor_count_unescape(mount->mount_point)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> processor_count_read_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Only bad() counts as a failure here, so an unreadable file gives no value.
    if (file.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

// An absent value means no limit: min(absent, 4) is 4, and two absent values stay absent.
std::optional<std::uint64_t> processor_count_min(std::optional<std::uint64_t> a,
                                                 std::optional<std::uint64_t> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

// The tightest limit found in the quota files of `group_path` and its ancestors.
template <class ReadLimit>
std::optional<std::uint64_t> processor_count_hierarchy_limit(std::string_view group_path,
                                                             const CgroupMount& mount,
                                                             ReadLimit read_limit) {
    std::optional<std::uint64_t> limit;
    for (const std::string& dir : cgroup_directories(group_path, mount)) {
        // A directory without a quota leaves the limit found so far unchanged.
        limit = processor_count_min(limit, read_limit(dir));
    }
    return limit;
}

// CPUs in the affinity mask. The kernel refuses (EINVAL) a mask smaller than its own, so the
// mask grows until it fits.
std::optional<std::size_t> processor_count_affinity() {
    // The mask size doubles from CPU_SETSIZE while it stays at most 2^22 CPUs.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        // errno is saved before CPU_FREE, which could overwrite it.
        const int error = errno;
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) {
            // An empty mask counts as unknown, so available_processors falls back to sysconf.
            return count > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(count))
                             : std::nullopt;
        }
        // Only EINVAL means the mask was too small; any other error ends the search.
        if (error != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Each digit multiplies by 10 and adds, with overflow checks: "123" goes 1, 12, 123.
        // "18446744073709551616" (2^64) overflows on its last step and gives no value, as do ""
        // and "+" alone.
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::string> cgroup_v2_path(std::string_view proc_self_cgroup) {
    for (std::string_view line : processor_count_split(proc_self_cgroup, '\n')) {
        const auto fields = processor_count_cgroup_line(line);
        // A v1 line always names at least one controller, so only the unified line has id "0" with
        // an empty list.
        if (fields && fields->id == "0" && fields->controllers.empty()) {
            return std::string(fields->path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> cgroup_v1_cpu_path(std::string_view proc_self_cgroup) {
    for (std::string_view line : processor_count_split(proc_self_cgroup, '\n')) {
        const auto fields = processor_count_cgroup_line(line);
        // On a v2-only system the single "0::" line has an empty list, so this finds nothing.
        if (fields && processor_count_names(fields->controllers, "cpu")) {
            return std::string(fields->path);
        }
    }
    return std::nullopt;
}

std::optional<CgroupMount> cgroup_v2_mount(std::string_view mountinfo) {
    return processor_count_find_mount(mountinfo,
                                      [](const MountLine& m) { return m.fstype == "cgroup2"; });
}

std::optional<CgroupMount> cgroup_v1_cpu_mount(std::string_view mountinfo) {
    return processor_count_find_mount(mountinfo, [](const MountLine& m) {
        return m.fstype == "cgroup" && processor_count_names(m.super_options, "cpu");
    });
}

// Example: root "/docker/abc", mount point "/sys/fs/cgroup", group "/docker/abc/x/y". The relative
// part is "/x/y", which gives "/sys/fs/cgroup/x/y", then "/sys/fs/cgroup/x", then
// "/sys/fs/cgroup".
std::vector<std::string> cgroup_directories(std::string_view group_path, const CgroupMount& mount) {
    // The part of the group's path below the mounted directory; a mount root "/" strips nothing.
    std::string_view root = mount.root;
    // A root of "/" becomes "", so every absolute group path lies inside it.
    while (!root.empty() && root.back() == '/') {
        root.remove_suffix(1);
    }
    if (!group_path.starts_with(root)) {
        return {};
    }
    std::string_view relative = group_path.substr(root.size());
    if (!relative.empty() && relative.front() != '/') {
        return {};  // "/a" is not the root of "/ab"
    }
    // Trailing slashes are stripped so that "/x/" does not yield "/x/" and then "/x" as two
    // entries for one group. Group path "/" reduces to "", which gives only the mount point.
    while (!relative.empty() && relative.back() == '/') {
        relative.remove_suffix(1);
    }
    std::vector<std::string> dirs;
    for (;;) {
        dirs.push_back(mount.mount_point + std::string(relative));
        if (relative.empty()) {
            return dirs;
        }
        // A non-empty relative part always starts with '/', so rfind always finds one, and "/x"
        // shortens to "", the mount point, which ends the loop.
        relative = relative.substr(0, relative.rfind('/'));
    }
}

std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max) {
    const std::vector<std::string_view> fields =
        processor_count_split(processor_count_trim(cpu_max), ' ');
    // Exactly one space must separate quota and period; a double space makes an empty third piece
    // and is rejected.
    if (fields.size() != 2 || fields[0] == "max") {
        return std::nullopt;
    }
    const auto quota = parse_decimal_count(fields[0]);
    const auto period = parse_decimal_count(fields[1]);
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    // "200000 100000" gives 2. "50000 100000" rounds down to 0 and is raised to 1, so any set
    // quota grants at least one CPU.
    return std::max<std::uint64_t>(*quota / *period, 1);
}

std::optional<std::uint64_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us) {
    // "-1" (no limit) and anything else that is no count give no value.
    const auto quota = parse_decimal_count(processor_count_trim(quota_us));
    const auto period = parse_decimal_count(processor_count_trim(period_us));
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    return std::max<std::uint64_t>(*quota / *period, 1);
}

std::optional<std::uint64_t> cgroup_cpu_limit(std::string_view proc_self_cgroup,
                                              std::string_view mountinfo,
                                              const CgroupFileReader& read_file) {
    // A hybrid system has both hierarchies; whichever carries the cpu controller has the quota
    // files, and a hierarchy without them adds no limit, so both are consulted.
    std::optional<std::uint64_t> limit;
    // A hierarchy counts only when both the group's path and a mount of that type are found.
    if (const auto path = cgroup_v2_path(proc_self_cgroup)) {
        if (const auto mount = cgroup_v2_mount(mountinfo)) {
            limit = processor_count_min(
                limit, processor_count_hierarchy_limit(*path, *mount, [&](const std::string& dir) {
                    // A directory without a readable cpu.max adds no limit.
                    const auto text = read_file(dir + "/cpu.max");
                    return text ? cpu_max_limit(*text) : std::nullopt;
                }));
        }
    }
    if (const auto path = cgroup_v1_cpu_path(proc_self_cgroup)) {
        if (const auto mount = cgroup_v1_cpu_mount(mountinfo)) {
            limit = processor_count_min(
                limit, processor_count_hierarchy_limit(*path, *mount, [&](const std::string& dir) {
                    const auto quota = read_file(dir + "/cpu.cfs_quota_us");
                    const auto period = read_file(dir + "/cpu.cfs_period_us");
                    // A v1 directory needs both files to be readable before it adds a limit.
                    return quota && period ? cfs_quota_limit(*quota, *period) : std::nullopt;
                }));
        }
    }
    return limit;
}

std::optional<std::size_t> available_processors() {
    std::optional<std::size_t> cpus = processor_count_affinity();
    if (!cpus) {
        // sysconf returns -1 on failure, and that, like 0, gives no count.
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online <= 0) {
            return std::nullopt;
        }
        cpus = static_cast<std::size_t>(online);
    }
    const auto cgroup = processor_count_read_file("/proc/self/cgroup");
    const auto mountinfo = processor_count_read_file("/proc/self/mountinfo");
    // Without both proc files no cgroup cap can be found, so the CPU count stands unchanged.
    if (!cgroup || !mountinfo) {
        return cpus;
    }
    if (const auto limit = cgroup_cpu_limit(*cgroup, *mountinfo, processor_count_read_file)) {
        // A mask of 8 CPUs with a quota of 2 gives 2, and a quota of 16 leaves 8. The minimum
        // never exceeds cpus, so the cast back to size_t keeps its value.
        return static_cast<std::size_t>(std::min<std::uint64_t>(*cpus, *limit));
    }
    return cpus;
}

}  // namespace tavu
