#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include <httplib.h>

namespace devserver {

// Things every module of the development server shares.
struct ServerContext {
    std::filesystem::path dataDir;
    std::string baseUrl;  // http://127.0.0.1:PORT, known once bound
    std::atomic<bool> stopping{false};  // long answers (a stalled artefact) end early
};

// Random bytes as lower-case hex.
std::string randomHex(size_t bytes);
// Replaces a file through a temporary one; owner-only when asked.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content, bool ownerOnly);
// The current UTC time plus seconds, as 2026-12-14T12:00:00.000Z.
std::string isoUtcFromNow(long long secondsAhead);
void sendJson(httplib::Response& res, int status, const std::string& body);

}  // namespace devserver
