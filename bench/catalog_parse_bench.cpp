// Reading a 1 000-app catalog into values against the bare JSON parse of the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds a synthetic catalog as JSON text and times two ways of reading it: nlohmann's parser
// alone, and the catalog's own reader. The text is generated on first use and then kept, so both
// benchmarks read the same bytes and their figures compare directly. Entries differ only in values
// derived from their index, which makes the input the same on every run.
std::string catalogText(int apps) {
    Json list = Json::array();
    for (int i = 0; i < apps; ++i) {
        const std::string id = "app" + std::to_string(i);
        // The minor version repeats every 40 apps, so app45 gets 1.5.3, while the size grows by
        // one byte per app.
        Json release = {{"version", "1." + std::to_string(i % 40) + ".3"},
                        {"releaseDate", "2026-11-20T10:00:00Z"},
                        {"minOsVersion", "13.0"},
                        {"sizeBytes", 48234496 + i},
                        {"downloadUrl", "https://downloads.ostrel.studio/" + id + "/" + id + ".dmg"},
                        {"sha256", "3f1c9a0e7d5b2c4a8e6f0b1d3c5a7e9f2b4d6c8a0e1f3b5d7c9a2e4f6b8d0c1a"},
                        {"installerKind", "dmg"},
                        {"installedAppPath", "/Applications/" + id + ".app"},
                        {"launchExecutable", "/Applications/" + id + ".app/Contents/MacOS/" + id},
                        {"changelog", Json::array({"Швидше відкриття", "Нові теми"})}};
        // A deep copy, so changing the installer kind below leaves the macOS release as it was.
        Json linux = release;
        linux["installerKind"] = "appimage";
        list.push_back({{"id", id},
                        {"name", "Застосунок " + std::to_string(i)},
                        {"tagline", "Тихий редактор для довгих текстів"},
                        {"shortDescription", "Редактор рукописів без зайвого."},
                        {"longDescription", "Редактор для романів, повістей і довгих есеїв. Розділи, нотатки на полях."},
                        {"categories", Json::array({"Письмо", "Редактор"})},
                        {"iconAsset", "assets/icons/" + id + ".png"},
                        {"accentColor", "#B4532A"},
                        {"webUrl", "https://" + id + ".ostrel.studio"},
                        {"tags", Json::array({"рукопис", "фокус"})},
                        {"platforms", {{"macos", release}, {"linux", linux}}}});
    }
    // A braced list whose elements are all pairs starting with a string becomes an object; the
    // explicit array call keeps the empty list as [] in the text.
    return Json{{"schemaVersion", 1},
                {"updatedAt", "2026-12-01T09:00:00Z"},
                {"publisher", {{"id", "ostrel"}, {"name", "Ostrel Studio"}}},
                {"apps", list},
                {"upcoming", Json::array()}}
        .dump();
}

const std::string& text() {
    // The reference stays valid until the program ends, so callers read the text without copying
    // it.
    static const std::string t = catalogText(1000);
    return t;
}

void BM_BareJsonParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text()));
    // Iterations times text length lets the library report throughput in bytes per second beside
    // the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

void BM_CatalogFromJsonText(benchmark::State& state) {
    // DoNotOptimize keeps the compiler from discarding a catalog that nothing else reads.
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::Catalog::fromJsonText(text()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_CatalogFromJsonText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
