/*
 * Swaps in newly built list answers and hands them out as shared strings, which stay valid for
 * their holders after a swap.
 */
#include "server/board/prepared_lists.h"

namespace talo::server
{

void PreparedLists::Refresh::publish()
{
    lists_.top10_.store(std::make_shared<const std::string>(std::move(top_)));
    lists_.firstPage_.store(std::make_shared<const std::string>(std::move(page_)));
}

// Also null before the first publish().
std::shared_ptr<const std::string> PreparedLists::get(std::int64_t count) const
{
    if (count == kTop)
        return top10_.load();
    if (count == listMax_)
        return firstPage_.load();
    return nullptr;
}

} // namespace talo::server
