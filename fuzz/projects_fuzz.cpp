// A sibling app's project index: its projects up to the first fault, never a
// crash; a project's link is built only for the app's own safe scheme.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/json.h"
#include "core/sync/projects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QList<ostrel::ProjectEntry> projects;
    try {
        ostrel::ProjectsRepository::parseIndex(text, projects);
    } catch (const ostrel::json::JsonError&) {
    }
    for (const ostrel::ProjectEntry& p : projects) {
        if (const auto link = ostrel::projectLink(p)) {
            const QString scheme = link->scheme().toLower();
            if (scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ostrel") __builtin_trap();
        }
        (void)p.toJson().dump();
    }
    return 0;
}
