// CPU time of each thread of this process, to the nanosecond: the kernel's
// run-time counter in /proc/self/task/<tid>/schedstat, where the tick counts
// of .../stat would round a short run's figure to 10 ms steps.
#pragma once

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace bench_cpu {

// Thread id -> {name, CPU seconds}.
using ThreadCpu = std::map<int, std::pair<std::string, double>>;

inline ThreadCpu threadCpu() {
    ThreadCpu out;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream schedstat(task + "/schedstat");
        unsigned long long ns = 0;
        if (!(schedstat >> ns)) continue;  // the thread ended meanwhile
        out[std::stoi(entry->d_name)] = {name, static_cast<double>(ns) / 1e9};
    }
    closedir(dir);
    return out;
}

// CPU seconds each thread name used between two readings; a thread that
// started in between counts from zero.
inline std::map<std::string, double> usedByName(const ThreadCpu& before, const ThreadCpu& after) {
    std::map<std::string, double> byName;
    for (const auto& [tid, entry] : after) {
        const auto it = before.find(tid);
        byName[entry.first] += entry.second - (it != before.end() ? it->second.second : 0.0);
    }
    return byName;
}

}  // namespace bench_cpu
