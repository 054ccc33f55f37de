#pragma once
// Taking a request target apart: the game sends the absolute form with scheme and host,
// browsers the origin form.

#include "protocol/protocol.h"

#include <string_view>

namespace talo::server
{

struct Target {
    std::string_view path;
    std::string_view query; // without the '?'
};

// "http://host:port/p?q" and "/p?q" both give path "/p" and query "q"; a missing path is "/".
Target splitTarget(std::string_view target);

// Reading a query is part of the highscore protocol.
using protocol::parseInteger;
using protocol::parseQuery;
using protocol::parseRankRange;
using protocol::percentDecode;
using protocol::queryValue;
using protocol::RankRange;

} // namespace talo::server
