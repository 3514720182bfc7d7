// Writes the metrics file every few seconds, whole and atomically, for a textfile collector.
#pragma once

#include <string>

namespace velmora {

inline constexpr unsigned kMetricsIntervalMs = 5000;
inline constexpr const char* kDaemonVersion = "1.8";

// Writes the file at once and then on a thread of its own every kMetricsIntervalMs.
bool startMetricsWriter(const std::string& path);

// One more write, at the end, so the file shows the last counts.
void writeMetricsFile(const std::string& path);

}  // namespace velmora
