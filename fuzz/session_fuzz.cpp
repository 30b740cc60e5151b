// session.json as any sibling app may have left it: read or rejected with
// JsonError; what is read writes back to the same session.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/auth/user_session.h"
#include "core/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ostrel::UserSession session = ostrel::UserSession::fromJsonText(text);
        const std::string again = session.toJsonText();
        if (!(ostrel::UserSession::fromJsonText(again) == session)) __builtin_trap();
        (void)session.toString();
    } catch (const ostrel::json::JsonError&) {
    }
    return 0;
}
