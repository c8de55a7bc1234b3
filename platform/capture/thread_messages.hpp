// Thread message queues, as the window system keeps them: every thread has an id; a thread gets its queue the
// first time it asks for a message; a message posted to a thread without a queue is refused with
// ERROR_INVALID_THREAD_ID. The capture layer ends a capture thread with the quit message through it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace tw::platform {

class ThreadMessages {
public:
    // A new thread id (never 0, never reused).
    uint32_t new_thread_id();
    // PostThreadMessageW: 0 when the message is queued; kHresultInvalidThreadId when the thread has no queue.
    uint32_t post(uint32_t thread, uint32_t message);
    // The first message call of a thread: its queue exists from now on.
    void create_queue(uint32_t thread);
    // GetMessageW: waits for the next message of the thread's queue (creating the queue when it has none).
    uint32_t get_message(uint32_t thread);
    // The thread has ended: its queue goes, and posts to it are refused again.
    void destroy_queue(uint32_t thread);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, std::deque<uint32_t>> queues_;
    uint32_t next_id_ = 0x1000;
};

// The process's message queues.
ThreadMessages& thread_messages();

}  // namespace tw::platform
