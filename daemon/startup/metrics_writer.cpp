/*
 * Renders the counters, user count and uptime as text and replaces the whole file with it; the
 * first write, the detached thread's rounds and the final write all go through writeMetricsFile.
 */
#include "daemon/startup/metrics_writer.h"

#include <cstdint>
#include <mutex>

#include "daemon/session/metrics.h"
#include "daemon/session/user_count.h"
#include "platform/clock.h"
#include "platform/small_files.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr std::size_t kWriterStack = 64 * 1024;

// Read once at static initialisation, so uptime does not count from the writer's start.
const std::uint64_t startMs = platform::steadyMilliseconds();

// The writer thread and the final write share one temporary file name.
std::mutex writeMutex;

}  // namespace

void writeMetricsFile(const std::string& path) {
    const double uptime = static_cast<double>(platform::steadyMilliseconds() - startMs) / 1000.0;
    const std::string text = metricsText(metrics(), currentUserCount(), uptime, kDaemonVersion);
    const std::lock_guard lock(writeMutex);
    platform::replaceFileContent(path, text);
}

bool startMetricsWriter(const std::string& path) {
    writeMetricsFile(path);
    // The lambda copies path because its endless loop outlives the caller's string.
    return platform::startDetachedThread(
        [path] {
            for (;;) {
                platform::sleepMilliseconds(kMetricsIntervalMs);
                writeMetricsFile(path);
            }
        },
        kWriterStack);
}

}  // namespace velmora
