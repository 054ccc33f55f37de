// The in-memory ranking at 1 and 10 million scores: the load, an insertion at a random rank
// (median and p99 of single insertions), a deep page, the memory a stored score costs at rest,
// and the read of its snapshot file beside reading the same file's bytes (both from the page
// cache, in the same iteration). Names as the load test stores them ("Spieler" and a number);
// points in 0..99999.
//
//   build/test/bench/server/ranking_bench --benchmark_filter=10000000
#include "server/board/ranking.h"
#include "server/board/ranking_snapshot.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <time.h>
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
    // Wall time, and the thread's CPU time that leaves out waiting for a core on a busy machine.
    std::vector<double> wall, cpu;
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    for (auto _ : state) {
        StoredScore s{
            ++id, static_cast<std::int32_t>(random() % 100000), "Spieler" + std::to_string(id)};
        const double c0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r.insert(std::move(s)));
        wall.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        cpu.push_back(cpuNow() - c0);
    }
    for (auto *v : {&wall, &cpu})
        std::sort(v->begin(), v->end());
    state.counters["median_us"] = wall[wall.size() / 2];
    state.counters["p99_us"] = wall[wall.size() * 99 / 100];
    state.counters["cpu_median_us"] = cpu[cpu.size() / 2];
    state.counters["cpu_p99_us"] = cpu[cpu.size() * 99 / 100];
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

// Reading the snapshot into a ranking, against reading its bytes in blocks of 1 MiB: the
// counter `x_file_read` is the first over the second.
void BM_SnapshotRead(benchmark::State &state)
{
    const std::int64_t n = state.range(0);
    char folder[] = "/tmp/talo-snapshot-bench.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/scores.ranking";
    std::string error;
    {
        Ranking r;
        r.assign(scores(n));
        if (!talo::server::writeRankingSnapshot(path, {1, 0, n, "row", n}, r, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const auto readBytes = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> block(std::size_t{1} << 20);
        const auto t0 = std::chrono::steady_clock::now();
        while (::read(fd, block.data(), block.size()) > 0)
            continue;
        const auto t = std::chrono::steady_clock::now() - t0;
        ::close(fd);
        return std::chrono::duration<double>(t).count();
    };
    double fileRead = 0, snapshotRead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fileRead += readBytes();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        Ranking back;
        talo::server::SnapshotReader reader;
        if (!reader.open(path, error) || !reader.read(back, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        snapshotRead +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        back = Ranking();
        state.ResumeTiming();
    }
    state.counters["x_file_read"] = fileRead > 0 ? snapshotRead / fileRead : 0;
    state.counters["file_read_ms"] = fileRead * 1e3 / static_cast<double>(state.iterations());
    ::unlink(path.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_SnapshotRead)->Arg(10000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
