// The in-memory ranking at 1 and 10 million scores: the load, an insertion at a random rank
// (median and p99 of single insertions), a deep page, and the memory a stored score costs at
// rest. Names as the load test stores them ("Spieler" and a number); points in 0..99999.
//
//   build/test/bench/server/ranking_bench --benchmark_filter=10000000
#include "server/ranking.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace
{

using talo::server::Ranking;
using talo::server::StoredScore;

// Resident bytes of the process, after handing freed memory back to the system.
double residentBytes()
{
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::vector<StoredScore> scores(std::int64_t n)
{
    std::mt19937 random(1);
    std::vector<StoredScore> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t id = 1; id <= n; ++id)
        out.push_back(
            {id, static_cast<std::int32_t>(random() % 100000), "Spieler" + std::to_string(id)});
    return out;
}

void BM_Load(benchmark::State &state)
{
    const std::int64_t n = state.range(0);
    double perScore = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Ranking r;
        auto all = scores(n);
        const double before =
            residentBytes() - static_cast<double>(all.capacity() * sizeof(StoredScore));
        state.ResumeTiming();
        r.assign(std::move(all));
        state.PauseTiming();
        all = {};
        all.shrink_to_fit();
        perScore = (residentBytes() - before) / static_cast<double>(n);
        state.ResumeTiming();
    }
    state.counters["bytes_per_score_at_rest"] = perScore;
}
BENCHMARK(BM_Load)->Arg(1000000)->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InsertAtRandomRank(benchmark::State &state)
{
    const std::int64_t n = state.range(0);
    Ranking r;
    r.assign(scores(n));
    std::mt19937 random(2);
    std::int64_t id = n;
    std::vector<double> micros;
    for (auto _ : state) {
        StoredScore s{
            ++id, static_cast<std::int32_t>(random() % 100000), "Spieler" + std::to_string(id)};
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r.insert(std::move(s)));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_InsertAtRandomRank)->Arg(1000000)->Arg(10000000)->Iterations(200000);

void BM_DeepPage(benchmark::State &state)
{
    const std::int64_t n = state.range(0);
    Ranking r;
    r.assign(scores(n));
    std::string body;
    for (auto _ : state) {
        body.clear();
        r.forRange(n - 10, 10, [&](const StoredScore &s) {
            body += std::to_string(s.points);
            body += '\t';
            body += s.name;
            body += '\r';
        });
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_DeepPage)->Arg(1000000)->Arg(10000000);

} // namespace
