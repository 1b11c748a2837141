// Figures shared by the backend benchmarks: a distribution with percentiles, the
// process's CPU time, and a value of the simulator's report.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchfigures {

inline double micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct distribution {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // NaN when there are no values.
    double percentile(double p) {
        if (values.empty()) {
            return std::nan("");
        }
        std::sort(values.begin(), values.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
        return values[at];
    }
    double mean() const {
        double sum = 0;
        for (double v : values) {
            sum += v;
        }
        return sum / static_cast<double>(values.size());
    }
    void print(const char* name, const char* unit) {
        std::printf("%-28s n=%-5zu mean=%9.1f p50=%9.1f p99=%9.1f max=%9.1f %s\n", name,
                    values.size(), mean(), percentile(0.5), percentile(0.99), percentile(1.0),
                    unit);
    }
};

// User and system time of this process so far, in seconds.
inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline std::string value(const std::map<std::string, std::string>& report, const char* key) {
    const auto found = report.find(key);
    return found == report.end() ? "?" : found->second;
}

// The /proc folder of this process's thread of that name; empty when there is none.
inline std::filesystem::path thread_folder(const char* name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        std::getline(comm, found);
        if (found == name) {
            return task.path();
        }
    }
    return {};
}

// The run time of this process's thread of that name so far, in seconds (the scheduler's
// own account, exact also for a thread that wakes briefly a hundred times a second); 0
// when there is none.
inline double thread_cpu_seconds(const char* name) {
    const std::filesystem::path folder = thread_folder(name);
    if (folder.empty()) {
        return 0;
    }
    std::ifstream schedstat(folder / "schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

}  // namespace benchfigures
