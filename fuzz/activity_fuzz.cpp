// Another app's activity file, whatever it holds, is read or rejected with
// JsonError; summing it into the window and the figures never overflows
// (UBSan stops the run on signed overflow).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sync/activity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ostrel::AppActivity app = ostrel::ActivityRepository::parseFile(text);
        // Twice the same app: sums of two absurd counts must saturate too.
        const QList<ostrel::AppActivity> apps{app, app};
        for (const ostrel::DailyActivity& day : app.days) {
            const QList<ostrel::DailyActivity> window = ostrel::ActivityRepository::aggregate(apps, day.date);
            if (window.size() != ostrel::ActivityRepository::kWindowDays) __builtin_trap();
            (void)ostrel::WriterStats::fromWindow(window);
            (void)day.toJson().dump();
        }
    } catch (const ostrel::json::JsonError&) {
    }
    return 0;
}
