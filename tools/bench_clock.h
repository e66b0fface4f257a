// What every benchmark program measures with: the processor time of the calling thread
// (other processes on the machine do not count), and the median of repeated runs.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

inline double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The middle value; with an even count, the mean of the two middle ones.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
