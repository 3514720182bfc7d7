/*
 * Builds the Prometheus text page of the daemon's counters. The process has one shared Metrics
 * object, handed out by reference; countMetric adds to its atomics, and metricsText reads them
 * back one by one and appends a block of three lines for each. The open sessions, uptime and
 * version are no counters here, so the caller passes them in. The counters are read without a lock
 * at slightly different moments, so two values on one page need not agree exactly.
 */
#include "daemon/session/metrics.h"

#include <cstdio>

namespace velmora {

namespace {

// One metric family with one sample; `sample` is what follows the name (labels, value).
void family(std::string& text, const char* name, const char* type, const char* help, const std::string& sample) {
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " " + type + "\n";
    // No separator is added here: `sample` brings its own leading blank or label braces, so " 5"
    // gives "velmorad_listings_total 5".
    text += std::string(name) + sample + "\n";
}

std::string value(const std::string& number) { return " " + number; }

std::string number(const std::atomic<std::uint64_t>& counter) {
    // Relaxed order is enough, since each counter is read for itself and guards no other data.
    return value(std::to_string(counter.load(std::memory_order_relaxed)));
}

}  // namespace

Metrics& metrics() {
    // Built on the first call, which C++ makes safe when several threads arrive together; later
    // calls return the same object.
    static Metrics counters;
    return counters;
}

std::string metricsText(const Metrics& m, std::uint32_t sessionsOpen, double uptimeSeconds,
                        const std::string& version) {
    std::string text;
    char uptime[32];
    // Three decimals, so 12.5 becomes "12.500"; snprintf cuts at the buffer's size rather than
    // writing past it.
    std::snprintf(uptime, sizeof uptime, "%.3f", uptimeSeconds);
    family(text, "velmorad_sessions_open", "gauge", "Control connections served now.",
           value(std::to_string(sessionsOpen)));
    family(text, "velmorad_logins_ok_total", "counter", "Successful logins.", number(m.loginsOk));
    family(text, "velmorad_logins_failed_total", "counter", "Failed logins (wrong password).", number(m.loginsFailed));
    family(text, "velmorad_bytes_sent_total", "counter", "File bytes sent to clients.", number(m.bytesSent));
    family(text, "velmorad_bytes_received_total", "counter", "File bytes received from clients.",
           number(m.bytesReceived));
    family(text, "velmorad_files_sent_total", "counter", "Files sent completely.", number(m.filesSent));
    family(text, "velmorad_files_received_total", "counter", "Files received completely.", number(m.filesReceived));
    family(text, "velmorad_transfer_errors_total", "counter", "Transfers that ended in an error.",
           number(m.transferErrors));
    family(text, "velmorad_listings_total", "counter", "Directory listings sent (LIST, NLST).", number(m.listings));
    family(text, "velmorad_events_run_total", "counter", "Event programs and webhooks that ended well.",
           number(m.eventsRun));
    family(text, "velmorad_events_failed_total", "counter",
           "Event programs and webhooks that failed, timed out or could not start.", number(m.eventsFailed));
    family(text, "velmorad_events_dropped_total", "counter",
           "Events dropped because the event queue or a feed's lines were full.", number(m.eventsDropped));
    family(text, "velmorad_events_fed_total", "counter", "Event lines written to event feed programs.",
           number(m.eventsFed));
    family(text, "velmorad_uploads_refused_total", "counter", "Uploads the upload check refused.",
           number(m.uploadsRefused));
    family(text, "velmorad_uptime_seconds", "gauge", "Seconds since the daemon started.", value(uptime));
    // The sample is a constant 1 and the label carries the information. Labels must follow the
    // name directly, so value() with its leading blank is not used.
    family(text, "velmorad_build_info", "gauge", "The daemon's version.", "{version=\"" + version + "\"} 1");
    return text;
}

}  // namespace velmora
