#include "daemon/startup/event_runner.h"

#include <algorithm>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "daemon/session/event_packets.h"
#include "daemon/startup/webhook_sender.h"
#include "platform/clock.h"
#include "platform/helper_process.h"
#include "platform/json_line.h"
#include "platform/programs.h"

namespace velmora {

namespace {

// The only variable a program gets besides its VELMORA_ ones.
constexpr const char* kProgramPath = "PATH=/usr/local/bin:/usr/bin:/bin";

constexpr std::size_t kReadBlock = 4096;

// Programs that follow events run behind the serving daemon when the processors are busy:
// clients never wait for them, so they yield first. An upload check keeps the daemon's
// priority, as a client waits for it.
constexpr int kEventProgramNiceness = 10;

// A feed program that ends, or stops reading, is started again after a pause that doubles with
// each end, so a program that cannot start does not turn the helper into a spawning loop; one
// that ran this long before it ended starts the count afresh.
constexpr std::uint64_t kFeedRestartFirstMs = 1000;
constexpr std::uint64_t kFeedRestartLongestMs = 60000;
constexpr std::uint64_t kFeedSteadyMs = 60000;
// At the daemon's end a feed sees the end of its input and has this long to finish its work.
constexpr std::uint64_t kFeedStopGraceMs = 2000;
// A feed lives long, so the cut on its output lines is per minute rather than per run.
constexpr std::uint64_t kFeedOutputWindowMs = 60000;
// Lines are gathered this long, or up to this many bytes, before they are written: on a busy
// server a feed then wakes once per batch rather than once per event, as does the daemon for
// the count of lines written. The largest write is one pipe's worth.
constexpr std::uint64_t kFeedGatherMs = 20;
constexpr std::size_t kFeedGatherBytes = 16 * 1024;
constexpr std::size_t kFeedWriteBytes = 64 * 1024;
constexpr std::uint64_t kFedReportMs = 20;

// One output stream of a running program, gathered into lines.
struct OutputStream {
    std::string partial;
    bool cutting = false;  // the rest of an over-long line is skipped
};

struct Run {
    platform::RunningProgram program;
    std::uint64_t deadlineMs = 0;
    std::uint32_t timeoutSeconds = 0;
    std::string prefix;        // begins every log line of this run
    bool check = false;
    std::uint64_t checkId = 0;
    bool timedOut = false;
    bool feed = false;
    std::uint32_t linesShown = 0;
    std::uint64_t windowStartMs = 0;  // a feed's: when its count of lines shown began
    OutputStream output, errors;
};

struct FeedLine {
    std::string event;  // its name, for the count of a drop
    std::string text;
};

// A long-lived program that reads one JSON line per event on its standard input.
struct Feed {
    const EventFeed* settings = nullptr;
    Run run;                         // its program while it runs (pid -1 otherwise)
    std::deque<FeedLine> lines;      // waiting for room in its pipe, bounded by the queue length
    std::size_t written = 0;         // bytes of the first line already in the pipe
    std::uint64_t restartAtMs = 0;   // when it is not running: when to start it again
    std::uint64_t pauseMs = kFeedRestartFirstMs;
    std::uint64_t startedAtMs = 0;
    std::uint64_t stopAtMs = 0;      // at the daemon's end: when it is killed
    std::uint64_t writeAtMs = 0;     // when the gathered lines are due; 0: none gathered
    std::size_t waitingBytes = 0;    // of the lines waiting
    bool pipeFull = false;           // the last write found no room: wait until there is

    bool running() const { return run.program.pid > 0; }
};

// An event waiting for a free place, for one of its programs.
struct QueuedRun {
    const EventProgram* program = nullptr;
    EventPacket event;
};

class Helper {
public:
    Helper(int socket, const EventSettings& settings) : socket_(socket), settings_(settings) {
        for (const EventFeed& feed : settings.feeds) feeds_.push_back(Feed{&feed});
        for (Feed& feed : feeds_) startFeed(feed);
    }

    int run() {
        for (;;) {
            startQueued();
            if (closing_ && runs_.empty() && std::none_of(feeds_.begin(), feeds_.end(), [](const Feed& f) { return f.running(); }))
                return 0;
            waitOnce();
            const std::uint64_t now = platform::steadyMilliseconds();
            if (fedUnreported_ > 0 && now - fedReportedMs_ >= kFedReportMs) {
                report(kPacketFed, std::to_string(fedUnreported_));
                fedUnreported_ = 0;
                fedReportedMs_ = now;
            }
        }
    }

private:
    void report(char type, const std::string& text) {
        platform::sendPacket(socket_, std::string(1, type) + text, -1, true);
    }

    std::string serialOf(const EventPacket& event) const {
        for (const platform::JsonField& field : event.fields)
            if (field.name == "session") return field.value;
        return "0";
    }

    static std::vector<std::string> environmentOf(const EventPacket& event) {
        std::vector<std::string> environment = {kProgramPath};
        for (const platform::JsonField& field : event.fields) {
            std::string name = "VELMORA_" + field.name;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            environment.push_back(name + "=" + field.value);
        }
        return environment;
    }

    // Starts a program; false (and reported) when it could not be.
    bool start(const std::vector<std::string>& arguments, const EventPacket& event, int input, Run& run) {
        platform::ProgramStart start{arguments, environmentOf(event), input, run.check ? 0 : kEventProgramNiceness};
        if (platform::startProgram(start, run.program)) return true;
        report(kPacketFailed, run.prefix + "could not be started");
        return false;
    }

    void startEvent(QueuedRun& queued) {
        Run run;
        run.prefix = serialOf(queued.event) + ":Event " + queued.event.name + " program " +
                     queued.program->arguments.front() + ": ";
        run.timeoutSeconds = settings_.timeoutSeconds;
        if (!start(queued.program->arguments, queued.event, -1, run)) return;
        const std::string line = platform::jsonLine(queued.event.fields) + "\n";
        platform::writePipe(run.program.input.get(), line.data(), line.size());
        run.program.input.reset();  // the program sees the end of its input after the line
        run.deadlineMs = platform::steadyMilliseconds() + run.timeoutSeconds * 1000ULL;
        runs_.push_back(std::move(run));
    }

    void startCheck(const EventPacket& event, platform::UniqueFd file) {
        Run run;
        run.prefix = serialOf(event) + ":Upload check " + settings_.uploadCheck.front() + ": ";
        run.check = true;
        run.checkId = event.id;
        run.timeoutSeconds = settings_.checkTimeoutSeconds;
        if (!file.valid() || !start(settings_.uploadCheck, event, file.get(), run)) {
            report(kPacketResult, encodeResult(event.id, CheckEnd::notRun).substr(1));
            return;
        }
        run.deadlineMs = platform::steadyMilliseconds() + run.timeoutSeconds * 1000ULL;
        runs_.push_back(std::move(run));
    }

    std::size_t eventRuns() const {
        return static_cast<std::size_t>(std::count_if(runs_.begin(), runs_.end(), [](const Run& r) { return !r.check; }));
    }

    void startQueued() {
        while (!queue_.empty() && eventRuns() < settings_.programsAtOnce) {
            QueuedRun queued = std::move(queue_.front());
            queue_.pop_front();
            startEvent(queued);
        }
    }

    void startFeed(Feed& feed) {
        feed.run = Run{};
        feed.run.feed = true;
        feed.run.prefix = "0:Event feed " + feed.settings->arguments.front() + ": ";
        const std::uint64_t now = platform::steadyMilliseconds();
        feed.run.windowStartMs = now;
        feed.written = 0;
        const platform::ProgramStart start{feed.settings->arguments, {kProgramPath}, -1, kEventProgramNiceness};
        if (!platform::startProgram(start, feed.run.program)) {
            feed.run.program = platform::RunningProgram{};
            report(kPacketFailed, feed.run.prefix + "could not be started; next try in " + pauseText(feed));
            scheduleRestart(feed, now);
            return;
        }
        feed.startedAtMs = now;
        writeFeed(feed);
    }

    static std::string pauseText(const Feed& feed) {
        const std::uint64_t seconds = feed.pauseMs / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }

    static void scheduleRestart(Feed& feed, std::uint64_t now) {
        feed.restartAtMs = now + feed.pauseMs;
        feed.pauseMs = std::min(feed.pauseMs * 2, kFeedRestartLongestMs);
    }

    // Puts what fits into the feed's pipe, in writes of many lines. A reader that has gone is
    // killed: the end of the program follows, and with it the restart.
    void writeFeed(Feed& feed) {
        feed.writeAtMs = 0;
        feed.pipeFull = false;
        if (!feed.run.program.input.valid()) return;
        std::string chunk;
        while (!feed.lines.empty()) {
            chunk.assign(feed.lines.front().text, feed.written);
            for (std::size_t i = 1; i < feed.lines.size() && chunk.size() < kFeedWriteBytes; ++i)
                chunk += feed.lines[i].text;
            long n = platform::writePipe(feed.run.program.input.get(), chunk.data(), chunk.size());
            if (n == platform::kPipeFull) {
                feed.pipeFull = true;
                return;
            }
            if (n < 0) {
                feed.run.program.input.reset();
                platform::killProgram(feed.run.program);
                return;
            }
            feed.waitingBytes -= static_cast<std::size_t>(n);
            // Whole lines leave the list; a line cut by the pipe keeps its place and its offset.
            while (n > 0) {
                const std::size_t rest = feed.lines.front().text.size() - feed.written;
                if (static_cast<std::size_t>(n) < rest) {
                    feed.written += static_cast<std::size_t>(n);
                    break;
                }
                n -= static_cast<long>(rest);
                feed.lines.pop_front();
                feed.written = 0;
                ++fedUnreported_;
            }
        }
    }

    void feedEvent(Feed& feed, const EventPacket& event, const std::string& line) {
        // The first line may be half in the pipe already; it is not counted against the bound.
        const auto full = [&] { return feed.lines.size() - (feed.written > 0 ? 1 : 0) >= settings_.queueLength; };
        // Lines merely gathered go out before any is dropped: only a reader that lags drops.
        if (full() && feed.running() && !feed.pipeFull) writeFeed(feed);
        if (full()) {
            report(kPacketFeedFull, event.name + " " + feed.settings->arguments.front());
            return;
        }
        feed.lines.push_back({event.name, line});
        feed.waitingBytes += line.size();
        if (!feed.running() || feed.pipeFull) return;  // a start or room in the pipe writes them
        if (feed.waitingBytes >= kFeedGatherBytes) writeFeed(feed);
        else if (feed.writeAtMs == 0) feed.writeAtMs = platform::steadyMilliseconds() + kFeedGatherMs;
    }

    void endFeed(Feed& feed) {
        const int status = finish(feed.run);
        // A line the old program got only part of is no use to the next one.
        if (feed.written > 0) {
            report(kPacketFeedFull, feed.lines.front().event + " " + feed.settings->arguments.front());
            feed.waitingBytes -= feed.lines.front().text.size() - feed.written;
            feed.lines.pop_front();
            feed.written = 0;
        }
        feed.run.program = platform::RunningProgram{};
        if (closing_) return;
        const std::uint64_t now = platform::steadyMilliseconds();
        if (now - feed.startedAtMs >= kFeedSteadyMs) feed.pauseMs = kFeedRestartFirstMs;
        report(kPacketFailed, feed.run.prefix +
                                  (status >= 0 ? "ended with exit code " + std::to_string(status)
                                               : "ended by signal " + std::to_string(-status)) +
                                  "; restarted in " + pauseText(feed));
        scheduleRestart(feed, now);
    }

    // The daemon has ended: each feed sees the end of its input and gets a moment to finish.
    void closeFeeds() {
        const std::uint64_t now = platform::steadyMilliseconds();
        for (Feed& feed : feeds_) {
            feed.lines.clear();
            feed.waitingBytes = 0;
            feed.run.program.input.reset();
            feed.stopAtMs = now + kFeedStopGraceMs;
        }
    }

    void takeEvent(const EventPacket& event) {
        const auto kind = eventKindNamed(event.name);
        if (!kind) return;
        if (!settings_.webhooks.empty()) queueWebhooks(*kind, platform::jsonLine(event.fields), serialOf(event));
        std::string line;
        for (Feed& feed : feeds_) {
            if (!(feed.settings->kinds & kindBit(*kind))) continue;
            if (line.empty()) line = platform::jsonLine(event.fields) + "\n";
            feedEvent(feed, event, line);
        }
        for (const EventProgram& program : settings_.programs) {
            if (!(program.kinds & kindBit(*kind))) continue;
            startQueued();  // a free place takes a waiting run first, so the queue is only full when it is
            if (queue_.size() >= settings_.queueLength) {
                report(kPacketDropped, event.name);
                continue;
            }
            queue_.push_back({&program, event});
        }
        startQueued();
    }

    void takePackets() {
        std::string text;
        for (;;) {
            platform::UniqueFd file;
            switch (platform::receivePacket(socket_, text, false, &file)) {
                case platform::PacketReceive::none: return;
                case platform::PacketReceive::closed:
                    // The daemon has ended: nothing waiting is started any more.
                    closing_ = true;
                    queue_.clear();
                    closeFeeds();
                    return;
                case platform::PacketReceive::packet: break;
            }
            EventPacket event;
            if (!text.empty() && text.front() == kPacketBatch) {
                std::vector<std::string_view> packets;
                splitBatch(text, packets);
                for (const std::string_view packet : packets)
                    if (decodeEventPacket(packet, event) && event.type == kPacketEvent) takeEvent(event);
                continue;
            }
            if (!decodeEventPacket(text, event)) continue;
            if (event.type == kPacketCheck) startCheck(event, std::move(file));
            else if (event.type == kPacketEvent) takeEvent(event);
        }
    }

    void passLine(Run& run, std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (run.feed) {
            const std::uint64_t now = platform::steadyMilliseconds();
            if (now - run.windowStartMs >= kFeedOutputWindowMs) {
                run.windowStartMs = now;
                run.linesShown = 0;
            }
        }
        if (run.linesShown == kMaxOutputLines) {
            report(kPacketOutput, run.prefix + (run.feed ? "further output this minute not logged" : "further output not logged"));
        }
        if (++run.linesShown > kMaxOutputLines) return;
        report(kPacketOutput, run.prefix + line);
    }

    // Reads what the stream holds now; at its end the last partial line is passed on.
    void readStream(Run& run, platform::UniqueFd& fd, OutputStream& stream) {
        char block[kReadBlock];
        for (;;) {
            const long n = platform::readPipe(fd.get(), block, sizeof block);
            if (n < 0) return;
            if (n == 0) {
                if (!stream.partial.empty() && !stream.cutting) passLine(run, std::move(stream.partial));
                stream.partial.clear();
                fd.reset();
                return;
            }
            for (long i = 0; i < n; ++i) {
                const char c = block[i];
                if (c == '\n') {
                    if (!stream.cutting) passLine(run, std::move(stream.partial));
                    stream.partial.clear();
                    stream.cutting = false;
                } else if (!stream.cutting) {
                    stream.partial += c;
                    if (stream.partial.size() >= kMaxOutputLine) {
                        passLine(run, std::move(stream.partial));
                        stream.partial.clear();
                        stream.cutting = true;
                    }
                }
            }
        }
    }

    // Collects the ended program and reports how it ended; its status.
    int finish(Run& run) {
        if (run.program.output.valid()) readStream(run, run.program.output, run.output);
        if (run.program.errors.valid()) readStream(run, run.program.errors, run.errors);
        const int status = platform::reapProgram(run.program);
        if (run.check) {
            const CheckEnd end = run.timedOut ? CheckEnd::timedOut : status == 0 ? CheckEnd::passed : CheckEnd::refused;
            report(kPacketResult, encodeResult(run.checkId, end).substr(1));
        }
        if (run.feed) return status;  // its caller says what follows
        if (run.timedOut)
            report(kPacketFailed, run.prefix + "killed at its time-out of " + std::to_string(run.timeoutSeconds) + " seconds");
        else if (status > 0)
            report(run.check ? kPacketOutput : kPacketFailed, run.prefix + "ended with exit code " + std::to_string(status));
        else if (status < 0)
            report(kPacketFailed, run.prefix + "ended by signal " + std::to_string(-status));
        else if (!run.check)
            report(kPacketRan, {});
        return status;
    }

    void waitOnce() {
        std::vector<int> fds = {closing_ ? -1 : socket_};
        std::vector<int> writeFds;
        std::uint64_t nearest = UINT64_MAX;
        for (const Run& run : runs_) {
            fds.push_back(run.program.output.get());
            fds.push_back(run.program.errors.get());
            fds.push_back(run.program.exitWatch.get());
            if (!run.timedOut) nearest = std::min(nearest, run.deadlineMs);
        }
        for (const Feed& feed : feeds_) {
            fds.push_back(feed.run.program.output.get());
            fds.push_back(feed.run.program.errors.get());
            fds.push_back(feed.run.program.exitWatch.get());
            writeFds.push_back(feed.pipeFull ? feed.run.program.input.get() : -1);
            if (!closing_ && !feed.running()) nearest = std::min(nearest, feed.restartAtMs);
            if (feed.running() && feed.writeAtMs != 0) nearest = std::min(nearest, feed.writeAtMs);
            if (closing_ && feed.running()) nearest = std::min(nearest, feed.stopAtMs);
        }
        if (fedUnreported_ > 0) nearest = std::min(nearest, fedReportedMs_ + kFedReportMs);
        const std::uint64_t now = platform::steadyMilliseconds();
        const int timeoutMs = nearest == UINT64_MAX ? -1 : nearest <= now ? 0 : static_cast<int>(nearest - now);
        std::vector<platform::WaitEvent> events, writeEvents;
        if (!platform::waitAny(fds, writeFds, timeoutMs, events, writeEvents)) return;
        std::size_t at = 1;
        for (auto run = runs_.begin(); run != runs_.end(); at += 3) {
            if (events[at] != platform::WaitEvent::none) readStream(*run, run->program.output, run->output);
            if (events[at + 1] != platform::WaitEvent::none) readStream(*run, run->program.errors, run->errors);
            if (events[at + 2] != platform::WaitEvent::none) {
                finish(*run);
                run = runs_.erase(run);
                continue;
            }
            if (!run->timedOut && platform::steadyMilliseconds() >= run->deadlineMs) {
                platform::killProgram(run->program);
                run->timedOut = true;
            }
            ++run;
        }
        for (std::size_t i = 0; i < feeds_.size(); ++i, at += 3) {
            Feed& feed = feeds_[i];
            if (!feed.running()) {
                if (!closing_ && platform::steadyMilliseconds() >= feed.restartAtMs) startFeed(feed);
                continue;
            }
            if (writeEvents[i] != platform::WaitEvent::none ||
                (feed.writeAtMs != 0 && platform::steadyMilliseconds() >= feed.writeAtMs))
                writeFeed(feed);
            if (events[at] != platform::WaitEvent::none) readStream(feed.run, feed.run.program.output, feed.run.output);
            if (events[at + 1] != platform::WaitEvent::none) readStream(feed.run, feed.run.program.errors, feed.run.errors);
            if (events[at + 2] != platform::WaitEvent::none) endFeed(feed);
            else if (closing_ && platform::steadyMilliseconds() >= feed.stopAtMs) {
                platform::killProgram(feed.run.program);
                feed.stopAtMs = UINT64_MAX;  // its end follows; no need to wake for it again
            }
        }
        if (events[0] != platform::WaitEvent::none) takePackets();
    }

    int socket_;
    const EventSettings& settings_;
    std::deque<QueuedRun> queue_;
    std::list<Run> runs_;
    std::vector<Feed> feeds_;
    std::uint64_t fedUnreported_ = 0;
    std::uint64_t fedReportedMs_ = 0;
    bool closing_ = false;
};

}  // namespace

int runEventHelper(int socket, const EventSettings& settings) {
    if (!startWebhookSender(socket, settings)) return 1;
    Helper helper(socket, settings);
    return helper.run();
}

}  // namespace velmora
