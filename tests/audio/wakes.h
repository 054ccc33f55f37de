/*
 * The callback raises a count under a mutex, and waiters block until it reaches their target.
 */
#pragma once
// Counts the wake-ups the audio loader sends from its threads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class Wakes
{
public:
    // The returned function holds this, so the object must outlive every call.
    std::function<void()> callback()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool awaitFirst() { return await(1); }
    // The count is never reset, so after await(1), await(2) needs one more wake-up; false means 30
    // seconds ran out.
    bool await(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this, count] {
            return count_ >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};
