#pragma once
// Locks the compiler can check. Under clang with -Wthread-safety, a field marked GUARDED_BY(m)
// read or written without m held, or a function marked REQUIRES(m) called without it, fails
// the build. Other compilers see empty macros and plain std::mutex underneath.
//
// The analysis follows only these types: lock with MutexLock, ReaderLock or WriterLock, and
// wait with CondVar, never through std::lock_guard or std::unique_lock. It does not look into
// lambdas, so a condition is written as a loop around CondVar::wait, not as a predicate.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TALO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TALO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TALO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TALO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TALO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TALO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TALO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TALO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TALO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TALO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TALO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TALO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TALO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TALO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TALO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) TALO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TALO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace talo::server
{

class CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    friend class CondVar;
    std::mutex m_;
};

// Many readers or one writer.
class CAPABILITY("mutex") SharedMutex
{
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex &) = delete;
    SharedMutex &operator=(const SharedMutex &) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    void lockShared() ACQUIRE_SHARED() { m_.lock_shared(); }
    void unlockShared() RELEASE_SHARED() { m_.unlock_shared(); }

private:
    std::shared_mutex m_;
};

// Holds a Mutex for its scope; unlock() and lock() let a loop step out of it for a while.
class SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex &m) ACQUIRE(m)
        : m_(m)
    {
        m_.lock();
    }
    ~MutexLock() RELEASE()
    {
        if (held_)
            m_.unlock();
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void unlock() RELEASE()
    {
        m_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE()
    {
        m_.lock();
        held_ = true;
    }

private:
    Mutex &m_;
    bool held_ = true;
};

class SCOPED_CAPABILITY WriterLock
{
public:
    explicit WriterLock(SharedMutex &m) ACQUIRE(m)
        : m_(m)
    {
        m_.lock();
    }
    ~WriterLock() RELEASE() { m_.unlock(); }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

private:
    SharedMutex &m_;
};

class SCOPED_CAPABILITY ReaderLock
{
public:
    explicit ReaderLock(SharedMutex &m) ACQUIRE_SHARED(m)
        : m_(m)
    {
        m_.lockShared();
    }
    ~ReaderLock() RELEASE() { m_.unlockShared(); }
    ReaderLock(const ReaderLock &) = delete;
    ReaderLock &operator=(const ReaderLock &) = delete;

private:
    SharedMutex &m_;
};

// A condition variable over a Mutex the caller holds: it is released while waiting and held
// again on return, which the analysis sees as held throughout. Wake-ups may be spurious.
class CondVar
{
public:
    void wait(Mutex &m) REQUIRES(m)
    {
        std::unique_lock lock(m.m_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    // False once `until` has passed.
    template <class Clock, class Duration>
    bool waitUntil(Mutex &m, std::chrono::time_point<Clock, Duration> until) REQUIRES(m)
    {
        std::unique_lock lock(m.m_, std::adopt_lock);
        const bool woken = cv_.wait_until(lock, until) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void notifyOne() { cv_.notify_one(); }
    void notifyAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

} // namespace talo::server
