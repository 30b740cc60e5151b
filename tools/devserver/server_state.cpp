/*
 * Makes random hex strings, replaces files, formats UTC timestamps and fills in JSON answers. The
 * functions share no mutable state and do not call each other. Failed randomness or a failed file
 * write is thrown as std::runtime_error, so callers have no status to check.
 */
#include "server_state.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no randomness");
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        // High four bits first: 0x3f becomes "3f", and the result has two characters per byte.
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& content, bool ownerOnly) {
    const std::string tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + tmp);
    // The mode passed to open() applies only when the file is created, so a leftover temporary
    // file would otherwise keep wider permissions.
    if (ownerOnly) ::fchmod(fd, 0600);
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    // The data is synced before the rename, which swaps the name within one directory, so readers
    // find either the old content or the new.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::string isoUtcFromNow(long long secondsAhead) {
    using namespace std::chrono;
    const auto now = system_clock::now() + seconds(secondsAhead);
    // Keeps only the part below one second: 1700000000123 gives 123.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void sendJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace devserver
