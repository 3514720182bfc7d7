/*
 * Passes events from queueWebhooks to one detached thread that posts them and reports each outcome
 * on the socket given at start. queueWebhooks adds one queue entry per matching webhook;
 * sendForever takes entries from the front, and deliver posts each until it succeeds or runs out
 * of attempts. startWebhookSender must run first, because it sets the socket and the settings
 * pointer that the rest uses unchecked. A slow receiver delays the entries behind it, and the
 * length limit then drops new ones instead of letting the queue grow.
 */
#include "daemon/startup/webhook_sender.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "daemon/session/event_packets.h"
#include "platform/digest.h"
#include "platform/helper_process.h"
#include "platform/threads.h"
#include "platform/web_post.h"

namespace velmora {

namespace {

constexpr std::size_t kSenderStack = 256 * 1024;

struct HookPost {
    std::string url;
    std::string body;
    std::string kind;
    std::string serial;
};

// Filled by startWebhookSender before the thread runs; read-only afterwards.
int reportSocket = -1;
// Points at the caller's object, which must outlive the detached thread.
const EventSettings* hookSettings = nullptr;

std::mutex queueMutex;
std::condition_variable queueFilled;
std::deque<HookPost> queue;

void report(char type, const std::string& text) {
    platform::sendPacket(reportSocket, std::string(1, type) + text, -1, true);
}

// A URL's query may carry a token: the log shows the URL without it.
std::string shownUrl(const std::string& url) { return url.substr(0, url.find('?')); }

// SECURITY: the receiver can trust the body only when it comes signed with the shared
// secret; the secret itself never leaves the process (test_events.py::test_a_webhook_gets_the_event_signed_and_is_retried).
std::vector<std::string> headersOf(const HookPost& post) {
    std::vector<std::string> headers = {"X-Velmora-Event: " + post.kind};
    if (!hookSettings->webhookSecret.empty())
        headers.push_back("X-Velmora-Signature: sha256=" + platform::hmacSha256Hex(hookSettings->webhookSecret, post.body));
    return headers;
}

void deliver(const HookPost& post) {
    platform::WebPost request{post.url, post.body, headersOf(post), hookSettings->timeoutSeconds * 1000};
    std::string why;
    std::uint32_t waitMs = kWebhookFirstRetryMs;
    for (std::uint32_t attempt = 1;; ++attempt) {
        const platform::WebPostResult result = platform::postJson(request);
        if (result.status >= 200 && result.status < 300) {
            report(kPacketRan, {});
            return;
        }
        why = result.status != 0 ? "HTTP status " + std::to_string(result.status) : result.error;
        // Leaves before sleeping, so three attempts wait only twice, 1000 ms and then 2000 ms, and
        // the report carries the last attempt's reason.
        if (attempt == kWebhookAttempts) break;
        platform::sleepMilliseconds(waitMs);
        waitMs *= 2;
    }
    report(kPacketFailed, post.serial + ":Event " + post.kind + " webhook " + shownUrl(post.url) + " failed after " +
                              std::to_string(kWebhookAttempts) + " attempts: " + why);
}

void sendForever() {
    for (;;) {
        std::unique_lock lock(queueMutex);
        queueFilled.wait(lock, [] { return !queue.empty(); });
        const HookPost post = std::move(queue.front());
        queue.pop_front();
        // Unlocked before delivery, so queueWebhooks can go on adding entries during a slow post
        // or a retry wait.
        lock.unlock();
        deliver(post);
    }
}

}  // namespace

bool startWebhookSender(int socket, const EventSettings& settings) {
    reportSocket = socket;
    hookSettings = &settings;
    // No webhooks counts as success without a thread; queueWebhooks then has nothing to loop over.
    if (settings.webhooks.empty()) return true;
    return platform::initWebPosts() && platform::startDetachedThread(sendForever, kSenderStack);
}

void queueWebhooks(EventKind kind, const std::string& json, const std::string& serial) {
    for (const EventWebhook& webhook : hookSettings->webhooks) {
        if (!(webhook.kinds & kindBit(kind))) continue;
        std::unique_lock lock(queueMutex);
        // Checked per webhook, so one event can be queued for some and dropped for others, with a
        // report for each drop. The entry being delivered has already left the queue and does not
        // count.
        if (queue.size() >= hookSettings->queueLength) {
            lock.unlock();
            report(kPacketDropped, std::string(eventKindName(kind)));
            continue;
        }
        queue.push_back({webhook.url, json, std::string(eventKindName(kind)), serial});
        lock.unlock();
        queueFilled.notify_one();
    }
}

}  // namespace velmora
