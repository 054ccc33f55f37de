// Compiled by clang with -Wthread-safety for each BREAK: 0 is the correct use of every lock
// wrapper and must compile; every other case must fail with the analysis' message.
#include "server/thread_safety.h"

#include <chrono>

namespace
{

using namespace talo::server;

struct Counter {
    Mutex mutex;
    CondVar changed;
    int value GUARDED_BY(mutex) = 0;

    void bumpLocked() REQUIRES(mutex) { ++value; }

    int waitForChange(int seen) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (value == seen && changed.waitUntil(mutex, until))
            continue;
#if BREAK == 1
        lock.unlock();
        return value;
#else
        return value;
#endif
    }

    void bump() EXCLUDES(mutex)
    {
#if BREAK == 2
        bumpLocked();
#else
        MutexLock lock(mutex);
        bumpLocked();
        // A loop that steps out of the lock for a slow call holds it again after.
        lock.unlock();
        lock.lock();
        ++value;
#endif
        changed.notifyAll();
    }

    int peek()
    {
#if BREAK == 3
        return value;
#else
        MutexLock lock(mutex);
        return value;
#endif
    }

    void waitUnlocked()
    {
#if BREAK == 4
        changed.wait(mutex);
#endif
    }
};

struct Table {
    mutable SharedMutex mutex;
    int rows GUARDED_BY(mutex) = 0;

    int count() const
    {
        ReaderLock lock(mutex);
        return rows;
    }
    void add()
    {
#if BREAK == 5
        ReaderLock lock(mutex);
#else
        WriterLock lock(mutex);
#endif
        ++rows;
    }
};

struct Ordered {
    Mutex first ACQUIRED_BEFORE(second);
    Mutex second;
    int both GUARDED_BY(first) GUARDED_BY(second) = 0;

    int set()
    {
#if BREAK == 6
        MutexLock b(second);
        MutexLock a(first);
#else
        MutexLock a(first);
        MutexLock b(second);
#endif
        return ++both;
    }
};

} // namespace

int main()
{
    Counter c;
    c.bump();
    c.waitUnlocked();
    Table t;
    t.add();
    Ordered o;
    return c.waitForChange(0) + c.peek() + t.count() + o.set();
}
