#pragma once
// The process's own resident memory as the memory benchmarks read it: the current and the peak
// resident size from /proc/self/status, and the peak cleared so that a phase measures its own.

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace cairnote::bench {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in MiB.
inline double status_mib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    return 0;
}

inline void clear_peak() {
    // What an earlier phase freed goes back to the system first: otherwise a later phase reuses it
    // unseen and its growth over the idle figure reads as nothing.
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets VmHWM to the current resident size
}

}  // namespace cairnote::bench
