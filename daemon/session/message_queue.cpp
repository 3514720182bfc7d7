// The main thread's message queue, posted to by every other thread without waiting.
#include "daemon/session/message_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace velmora {

namespace {

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Message> messages;
};

// Never destroyed: a connection thread may still post while the process ends.
MessageQueue& queue() {
    static MessageQueue* const instance = new MessageQueue;
    return *instance;
}

}  // namespace

void postMessage(const Message& message) {
    MessageQueue& q = queue();
    {
        const std::lock_guard lock(q.mutex);
        q.messages.push_back(message);
    }
    q.ready.notify_one();
}

Message waitMessage() {
    MessageQueue& q = queue();
    std::unique_lock lock(q.mutex);
    q.ready.wait(lock, [&q] { return !q.messages.empty(); });
    const Message message = q.messages.front();
    q.messages.pop_front();
    return message;
}

}  // namespace velmora
