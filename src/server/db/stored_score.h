#pragma once
// One score as the database stores it and the ranking lists it.

#include <cstdint>
#include <string>

namespace talo::server
{

struct StoredScore {
    std::int64_t id = 0;
    std::int32_t points = 0;
    std::string name; // Windows-1252 bytes
};

} // namespace talo::server
