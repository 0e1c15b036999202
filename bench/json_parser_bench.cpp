// The JSON reader and writers on the texts the server handles most: page
// messages, and the state files read at start.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "server/receivers/HardwareSettings.h"
#include "server/text/Json.h"

namespace {

const std::string kMessage =
    R"({"type":"call","id":1234,"fn":"SetParams","args":{"hz":100000000,"rate":2048000,)"
    R"("gain":{"lna":3,"grdb":40},"agc":false,"notch":{"fm":true,"dab":false},"label":"caf\u00e9"}})";

void BM_ParseMessage(benchmark::State& state) {
    for (auto _ : state) {
        sarv::JsonValue v;
        benchmark::DoNotOptimize(sarv::parseJsonObject(kMessage, v));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage.size()));
}
BENCHMARK(BM_ParseMessage);

void BM_ReadHardwareText(benchmark::State& state) {
    std::map<std::string, sarv::HardwareSettings> map;
    // The keys differ, so the map holds exactly as many entries as the argument: 64 gives RSPdx
    // 1000 to RSPdx 1063.
    for (int i = 0; i < state.range(0); ++i) {
        sarv::HardwareSettings s;
        s.names[0] = "Discone on the roof";
        s.rules.rows = {{0, 1000, 30000000}, {1, 30000000, 2000000000}};
        map["RSPdx " + std::to_string(1000 + i)] = s;
    }
    const std::string text = sarv::hardwareFileText(map);
    for (auto _ : state) {
        sarv::JsonValue v;
        benchmark::DoNotOptimize(sarv::parseJsonObject(text, v));
        // Converting the entries is timed along with the parse, while the byte rate counts the
        // text once.
        for (const auto& [key, value] : v.object) {
            benchmark::DoNotOptimize(sarv::parseHardwareSettings(value));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHardwareText)->Arg(1)->Arg(64);

void BM_QuoteSerial(benchmark::State& state) {
    // The last three bytes are the euro sign in UTF-8, so the input is not pure ASCII.
    const std::string serial = "RSPdx 24050A1B3C \xe2\x82\xac";
    for (auto _ : state) benchmark::DoNotOptimize(sarv::jsonQuote(serial));
}
BENCHMARK(BM_QuoteSerial);

void BM_Number(benchmark::State& state) {
    double x = 2048000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sarv::jsonNumber(x));
        // Quarters are exact in binary, so the fraction cycles through 0, .25, .5 and .75 without
        // rounding drift.
        x += 0.25;
    }
}
BENCHMARK(BM_Number);

}  // namespace
