#pragma once
// The bytes of the answers the game asks for most (the Top 10 and the first page), kept ready
// and replaced as a whole when the ranking changes them: answering one is writing bytes.

#include "server/thread_safety.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace talo::server
{

class PreparedLists
{
public:
    static constexpr std::int64_t kTop = 10;

    explicit PreparedLists(std::int64_t listMax)
        : listMax_(listMax)
    {
    }

    // One refresh at a time, from the first step to publish(): each is built from one view of
    // the ranking, and the last one published is built from the newest. The ranking's own lock
    // is taken inside it, never the other way round.
    class SCOPED_CAPABILITY Refresh
    {
    public:
        explicit Refresh(PreparedLists &lists) ACQUIRE(lists.mutex_)
            : lists_(lists)
        {
            lists_.mutex_.lock();
        }
        ~Refresh() RELEASE() { lists_.mutex_.unlock(); }
        Refresh(const Refresh &) = delete;
        Refresh &operator=(const Refresh &) = delete;

        std::string &top10() { return top_; }
        std::string &firstPage() { return page_; }
        void publish();

    private:
        PreparedLists &lists_;
        std::string top_;
        std::string page_;
    };

    std::int64_t listMax() const { return listMax_; }
    // The ready answer for ranks 1 to `count` when it is one of the kept ones, else nothing.
    std::shared_ptr<const std::string> get(std::int64_t count) const;

private:
    const std::int64_t listMax_;
    Mutex mutex_;
    std::atomic<std::shared_ptr<const std::string>> top10_;
    std::atomic<std::shared_ptr<const std::string>> firstPage_;
};

} // namespace talo::server
