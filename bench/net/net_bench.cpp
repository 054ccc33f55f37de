/*
 * Measures score list parsing and an HTTP GET, both also reported as bytes per second. The parser
 * works on a list built in memory before timing starts. The GET fetches a body of the size given
 * as argument from a server on the loopback address.
 */
#include "net/http_get.h"
#include "net/score_list.h"

#include "support/loopback_server.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

std::string scoreListBody(int entries)
{
    std::string body;
    for (int i = 0; i < entries; ++i)
        body += std::to_string(1000000 - i) + "\tSpieler " + std::to_string(i) + "\r";
    return body;
}

void BM_ParseScoreList(benchmark::State &state)
{
    const std::string body = scoreListBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto entries = talo::net::parseScoreList(body);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseScoreList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_HttpGetOverLoopback(benchmark::State &state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    talo::test::LoopbackServer server;
    server.setRequestLinger(0);
    // The header gives no length, so under HTTP/1.0 the body ends when the connection closes.
    server.setDefaultReply({talo::test::ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n"),
        talo::test::ReplyStep::flood(size)});
    talo::net::HttpOptions options;
    options.port = server.port();
    for (auto _ : state) {
        const std::string body = talo::net::httpGet("http://127.0.0.1/x", 5000, options);
        if (body.size() != size)
            state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Real time, because time spent waiting on the socket does not show in this thread's CPU time.
BENCHMARK(BM_HttpGetOverLoopback)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
