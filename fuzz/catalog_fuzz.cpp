// Any byte string either reads as a catalog or is rejected with JsonError;
// nothing else may happen (crash, other exception, hang).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ostrel::Catalog a = ostrel::Catalog::fromJsonText(text);
        const ostrel::Catalog b = ostrel::Catalog::fromJsonText(text);
        if (!(a == b)) __builtin_trap();
        for (qsizetype i = 0; i < a.apps.size(); ++i) {
            if (a.apps[i].hash() != b.apps[i].hash()) __builtin_trap();
            (void)a.apps[i].toString();
        }
    } catch (const ostrel::json::JsonError&) {
    }
    return 0;
}
