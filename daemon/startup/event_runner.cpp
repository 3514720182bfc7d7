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
    std::uint32_t linesShown = 0;
    OutputStream output, errors;
};

// An event waiting for a free place, for one of its programs.
struct QueuedRun {
    const EventProgram* program = nullptr;
    EventPacket event;
};

class Helper {
public:
    Helper(int socket, const EventSettings& settings) : socket_(socket), settings_(settings) {}

    int run() {
        for (;;) {
            startQueued();
            if (closing_ && runs_.empty()) return 0;
            waitOnce();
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

    void takeEvent(const EventPacket& event) {
        const auto kind = eventKindNamed(event.name);
        if (!kind) return;
        if (!settings_.webhooks.empty()) queueWebhooks(*kind, platform::jsonLine(event.fields), serialOf(event));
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
                    return;
                case platform::PacketReceive::packet: break;
            }
            EventPacket event;
            if (!decodeEventPacket(text, event)) continue;
            if (event.type == kPacketCheck) startCheck(event, std::move(file));
            else if (event.type == kPacketEvent) takeEvent(event);
        }
    }

    void passLine(Run& run, std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (run.linesShown == kMaxOutputLines) {
            report(kPacketOutput, run.prefix + "further output not logged");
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

    void finish(Run& run) {
        if (run.program.output.valid()) readStream(run, run.program.output, run.output);
        if (run.program.errors.valid()) readStream(run, run.program.errors, run.errors);
        const int status = platform::reapProgram(run.program);
        if (run.check) {
            const CheckEnd end = run.timedOut ? CheckEnd::timedOut : status == 0 ? CheckEnd::passed : CheckEnd::refused;
            report(kPacketResult, encodeResult(run.checkId, end).substr(1));
        }
        if (run.timedOut)
            report(kPacketFailed, run.prefix + "killed at its time-out of " + std::to_string(run.timeoutSeconds) + " seconds");
        else if (status > 0)
            report(run.check ? kPacketOutput : kPacketFailed, run.prefix + "ended with exit code " + std::to_string(status));
        else if (status < 0)
            report(kPacketFailed, run.prefix + "ended by signal " + std::to_string(-status));
        else if (!run.check)
            report(kPacketRan, {});
    }

    void waitOnce() {
        std::vector<int> fds = {closing_ ? -1 : socket_};
        std::uint64_t nearest = UINT64_MAX;
        for (const Run& run : runs_) {
            fds.push_back(run.program.output.get());
            fds.push_back(run.program.errors.get());
            fds.push_back(run.program.exitWatch.get());
            if (!run.timedOut) nearest = std::min(nearest, run.deadlineMs);
        }
        const std::uint64_t now = platform::steadyMilliseconds();
        const int timeoutMs = nearest == UINT64_MAX ? -1 : nearest <= now ? 0 : static_cast<int>(nearest - now);
        std::vector<platform::WaitEvent> events;
        if (!platform::waitAnyReadable(fds, timeoutMs, events)) return;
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
        if (events[0] != platform::WaitEvent::none) takePackets();
    }

    int socket_;
    const EventSettings& settings_;
    std::deque<QueuedRun> queue_;
    std::list<Run> runs_;
    bool closing_ = false;
};

}  // namespace

int runEventHelper(int socket, const EventSettings& settings) {
    if (!startWebhookSender(socket, settings)) return 1;
    Helper helper(socket, settings);
    return helper.run();
}

}  // namespace velmora
