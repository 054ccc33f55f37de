// What refusing names costs a submission on the network thread: every pattern of the list run
// over the name, beside the score key's crypt(3) that every submission pays anyway.
#include "protocol/score_key.h"
#include "server/site/refused_names.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Patterns as an operator writes them: a word anywhere, a prefix, one with '?'.
std::vector<std::string> patterns(int count)
{
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) {
        const std::string word = "Wort" + std::to_string(k);
        switch (k % 3) {
        case 0:
            out.push_back("*" + word + "*");
            break;
        case 1:
            out.push_back(word + "*");
            break;
        default:
            out.push_back("*W?rt" + std::to_string(k) + "*");
        }
    }
    return out;
}

// A name none of them refuses: every pattern runs to its end. Arg 1: name bytes.
std::string name(std::int64_t bytes)
{
    std::string out;
    while (out.size() < static_cast<std::size_t>(bytes))
        out += "Stra\xDF"
               "e ";
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

void BM_RefusedName(benchmark::State &state)
{
    const talo::server::RefusedNames list(patterns(static_cast<int>(state.range(0))));
    const std::string n = name(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(list.refused(n));
}
BENCHMARK(BM_RefusedName)->ArgsProduct({{10, 100, 1000}, {12, 254}})->Unit(benchmark::kMicrosecond);

// The worst case: each pattern's words stand in the name, so every pattern runs over all of it.
void BM_RefusedNameNoShortcut(benchmark::State &state)
{
    const talo::server::RefusedNames list(
        std::vector<std::string>(static_cast<std::size_t>(state.range(0)),
            "*stra\xDF"
            "e*?x"));
    const std::string n = name(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(list.refused(n));
}
BENCHMARK(BM_RefusedNameNoShortcut)
    ->ArgsProduct({{100, 1000}, {254}})
    ->Unit(benchmark::kMicrosecond);

void BM_ScoreKeyFloor(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(talo::protocol::scoreKey("2147483647Stra%DFe", "Zq7Tm"));
}
BENCHMARK(BM_ScoreKeyFloor)->Unit(benchmark::kMicrosecond);

} // namespace
