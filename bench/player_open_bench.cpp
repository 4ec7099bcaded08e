// `player_open` on a 40 MB page bundle (200 side files and a page of 2,000 items) against
// nlohmann's json::parse of the same text, in one run. The command only checks the envelope
// and builds no document, so it should cost no more than the parse (goal <= 1.2x).

#include "app/commands.h"
#include "app/host.h"
#include "core/json.h"
#include "interleaved_main.h"
#include "pages/area.h"
#include "pages/player_open.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using vantrel::Json;

const std::string& bundleText()
{
    // Built by the first call and shared by every later one, so the three benchmarks read the same
    // bytes. The 200 side files of 200,000 characters make up 40,000,000 of them; the items add
    // little to that.
    static const std::string text = [] {
        Json items = Json::array();
        for (int i = 0; i < 2000; ++i)
            items.push_back(
                Json{{"id", "note_" + std::to_string(i)},
                     {"type", "note"},
                     {"x", i * 3},
                     {"y", i * 2.5},
                     {"w", 200},
                     {"h", 100},
                     {"text", "A note with some words in it, number " + std::to_string(i)},
                     {"style", {{"bold", i % 2 == 0}, {"color", "#336699"}}}});
        Json assets = Json::array();
        // 200,000 is a multiple of four, so this is well-formed Base64 without padding; it decodes
        // to 150,000 bytes.
        const std::string data(200 * 1000, 'Q'); // 200 KB of Base64 per side file
        for (int i = 0; i < 200; ++i)
            assets.push_back(
                Json{{"filename", "media/file-" + std::to_string(i) + ".bin"}, {"data", data}});
        // The inner double braces matter: {{"name", "Bench"}} becomes an object with one key,
        // while {"name", "Bench"} would become an array of two strings.
        Json bundle{{"vantrelExport", true},
                    {"version", 1},
                    {"pageName", "Bench"},
                    {"pageJson", {{"version", 1}, {"items", items}}},
                    {"pageSettings", {{"name", "Bench"}}},
                    {"assets", assets}};
        return bundle.dump();
    }();
    return text;
}

void BM_PlayerOpen(benchmark::State& state)
{
    vantrel::app::Host host;
    if (!vantrel::pages::registerArea(host)) {
        state.SkipWithError("no pages area");
        return;
    }
    // Looked up once, before the timed loop, so the figure covers the handler and its reply but
    // not the lookup or the area's registration.
    const auto* command = host.commands.find("player_open");
    // The dispatcher hands the call over by move; one call made once stands for that here.
    vantrel::app::Call call{"player_open", Json{{"bundleJson", bundleText()}},
                            QStringLiteral("main"), nullptr};
    bool ok = false;
    for (auto _ : state) {
        // ok is read as soon as the handler returns, so the check counts on the reply having been
        // delivered by then. A rejected call, or a resolved text without "import" in quotes, sets
        // it to false.
        call.reply = std::make_shared<vantrel::app::Reply>([&ok](bool resolved, std::string text) {
            ok = resolved && text.find("\"import\"") != std::string::npos;
        });
        command->handler(call);
        if (!ok)
            state.SkipWithError("not the import reply");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bundleText().size()));
}

// Calls the check directly, with no host, call or reply around it. Its median is not part of the
// ratio printed at the end.
void BM_CheckEnvelope(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(vantrel::pages::checkEnvelope(bundleText()).valid);
    state.SetBytesProcessed(std::int64_t(state.iterations() * bundleText().size()));
}

void BM_JsonParse(benchmark::State& state)
{
    for (auto _ : state) {
        // The value is destroyed at the end of each pass, so the parse figure includes freeing the
        // document as well as building it.
        Json value = Json::parse(bundleText());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bundleText().size()));
}

// main looks the medians up by function name, so renaming a benchmark means changing the string
// there too.
BENCHMARK(BM_PlayerOpen)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckEnvelope)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    using vantrel::bench::median;
    return vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        const double parse = median(m, "BM_JsonParse");
        // A parse median of zero or less gives no usable divisor, so the ratio is left out.
        if (parse <= 0)
            return;
        std::printf("\nplayer_open of a %.1f MB bundle against json::parse (medians):\n",
                    bundleText().size() / 1e6);
        std::printf("  player_open / json::parse: %.2fx   goal <= 1.20x\n",
                    median(m, "BM_PlayerOpen") / parse);
    });
}
