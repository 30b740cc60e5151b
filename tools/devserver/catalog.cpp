#include "catalog.h"

#include <QString>

#include "core/download/block_map.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

namespace devserver {

namespace {

using Json = nlohmann::ordered_json;

struct AppSpec {
    const char* id;
    const char* name;
    const char* tagline;
    const char* description;
    const char* category;
    const char* accent;
    const char* version;
    const char* newerVersion;
    bool web;
};

const AppSpec kApps[] = {
    {"tamrin", "Tamrin", "Тихий редактор для довгих текстів",
     "Tamrin — редактор для романів, повістей і довгих есеїв. Розділи, нотатки на полях, щоденна ціль слів і режим "
     "тиші, коли лишається тільки текст.",
     "Письмо", "#B4532A", "2.4.1", "2.5.0", false},
    {"halvo", "Halvo", "Картки сюжету й героїв",
     "Halvo тримає героїв, місця й сцени на картках, які можна переставляти, поки сюжет не складеться.",
     "Планування", "#2F6B5B", "1.8.0", "1.9.0", false},
    {"kvitka", "Kvitka", "Поезія, рима й ритм",
     "Kvitka підказує рими, рахує склади й показує наголоси, щоб вірш звучав так, як задумано.", "Поезія",
     "#C2416B", "0.9.3", "1.0.0", false},
    {"vidlik", "Vidlik", "Щоденник письма у браузері",
     "Vidlik рахує слова й хвилини, нагадує про щоденну ціль і показує, як росте рукопис.", "Звички", "#3D5A80",
     nullptr, nullptr, true},
};

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string linuxProgram(const AppSpec& app, const std::string& version) {
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "# " << app.name << " " << version << ", a development build served by the local devserver.\n"
      << "mark=\"$HOME/.local/share/ostrel/launched\"\n"
      << "mkdir -p \"$mark\" && printf '%s\\n' \"" << version << "\" > \"$mark/" << app.id << "\"\n"
      << "if [ -n \"$DISPLAY\" ] && command -v xmessage >/dev/null 2>&1; then\n"
      << "  exec xmessage -center \"" << app.name << " " << version << "\"\n"
      << "fi\n";
    return s.str();
}

}  // namespace

CatalogService::CatalogService(ServerContext& context, std::string edition)
    : context_(context), current_(std::move(edition)) {}

std::string CatalogService::buildEdition(bool newer) {
    const std::filesystem::path dir = context_.dataDir / "artefacts";
    std::filesystem::create_directories(dir);
    Json apps = Json::array();
    for (const AppSpec& app : kApps) {
        Json entry = {{"id", app.id},
                      {"name", app.name},
                      {"tagline", app.tagline},
                      {"shortDescription", app.tagline},
                      {"longDescription", app.description},
                      {"categories", Json::array({app.category})},
                      {"iconAsset", std::string("assets/icons/") + app.id + ".png"},
                      {"accentColor", app.accent},
                      {"homepage", std::string("https://ostrel.studio/") + app.id}};
        if (app.web) {
            entry["webUrl"] = std::string("https://") + app.id + ".ostrel.studio";
            apps.push_back(entry);
            continue;
        }
        const std::string version = newer ? app.newerVersion : app.version;
        Json platforms = Json::object();
        // Linux: a runnable program.
        {
            const std::string file = std::string(app.name) + "-" + version + ".AppImage";
            const std::string content = linuxProgram(app, version);
            std::ofstream(dir / file, std::ios::binary) << content;
            artefacts_[file] = (dir / file).string();
            // An update fetches only the ranges it lacks.
            const QString map = ostrel::writeBlockMapFile(QString::fromStdString((dir / file).string()));
            artefacts_[file + ".blockmap"] = map.toStdString();
            std::ostringstream mapBytes;
            mapBytes << std::ifstream(map.toStdString(), std::ios::binary).rdbuf();
            const std::string installed = std::string("~/.local/share/ostrel/apps/") + app.name + ".AppImage";
            platforms["linux"] = {{"version", version},
                                  {"releaseDate", newer ? "2026-12-10" : "2026-11-20"},
                                  {"minOsVersion", "glibc 2.31"},
                                  {"sizeBytes", content.size()},
                                  {"downloadUrl", context_.baseUrl + "/artefacts/" + file},
                                  {"sha256", sha256Hex(content)},
                                  {"installerKind", "appimage"},
                                  {"installedAppPath", installed},
                                  {"launchExecutable", installed},
                                  {"changelog", Json::array({newer ? "Нове у " + version : "Перший реліз на Linux"})},
                                  {"blockMapUrl", context_.baseUrl + "/artefacts/" + file + ".blockmap"},
                                  {"blockMapSha256", sha256Hex(mapBytes.str())}};
        }
        // macOS: a placeholder image (installable only with the macOS tools).
        {
            const std::string file = std::string(app.name) + "-" + version + ".dmg";
            const std::string content = std::string("placeholder disk image of ") + app.name + " " + version + "\n";
            std::ofstream(dir / file, std::ios::binary) << content;
            artefacts_[file] = (dir / file).string();
            const std::string bundle = std::string("/Applications/") + app.name + ".app";
            platforms["macos"] = {{"version", version},
                                  {"releaseDate", newer ? "2026-12-10" : "2026-11-20"},
                                  {"minOsVersion", "13.0"},
                                  {"sizeBytes", content.size()},
                                  {"downloadUrl", context_.baseUrl + "/artefacts/" + file},
                                  {"sha256", sha256Hex(content)},
                                  {"installerKind", "dmg"},
                                  {"installedAppPath", bundle},
                                  {"launchExecutable", bundle + "/Contents/MacOS/" + app.name}};
        }
        entry["tags"] = Json::array({"ostrel"});
        entry["platforms"] = platforms;
        apps.push_back(entry);
    }
    Json doc = {{"schemaVersion", 1},
                {"updatedAt", newer ? "2026-12-10T09:00:00Z" : "2026-11-20T09:00:00Z"},
                {"publisher", {{"id", "ostrel"}, {"name", "Ostrel Studio"}, {"website", "https://ostrel.studio"}}},
                {"apps", apps},
                {"upcoming", Json::array({{{"id", "slovnyk"},
                                           {"name", "Slovnyk"},
                                           {"tagline", "Синоніми й наголоси під рукою"},
                                           {"etaLabel", "Весна 2027"},
                                           {"accentColor", "#7A4E9C"},
                                           {"waitlistUrl", "https://ostrel.studio/slovnyk#waitlist"}},
                                          {{"id", "chernetka"},
                                           {"name", "Chernetka"},
                                           {"tagline", "Чернетки голосом"},
                                           {"etaLabel", "Пізніше"}}})}};
    return doc.dump(2);
}

namespace {
// Base64 of the Ed25519 signature of text by the PEM key; empty on failure.
std::string signWith(const std::string& pem, const std::string& text) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) return {};
    std::string encoded;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1) {
        unsigned char out[128];
        const int n = EVP_EncodeBlock(out, signature, static_cast<int>(length));
        encoded.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return encoded;
}
}  // namespace

bool CatalogService::useSigningKey(const std::string& pemFile) {
    std::ifstream in(pemFile, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    if (!in || signWith(pem.str(), "probe").empty()) return false;
    signingKeyPem_ = pem.str();
    return true;
}

void CatalogService::prepare() {
    documents_["initial"] = buildEdition(false);
    documents_["newer"] = buildEdition(true);
    if (!signingKeyPem_.empty()) {
        for (const auto& [edition, document] : documents_) signatures_[edition] = signWith(signingKeyPem_, document);
    }
    std::filesystem::permissions(context_.dataDir / "artefacts", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

void CatalogService::registerRoutes(httplib::Server& server) {
    server.Get("/v1.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        sendJson(res, 200, documents_[current_]);
    });
    server.Get("/v1.json.sig", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const auto it = signatures_.find(current_);
        if (it == signatures_.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second + "\n", "text/plain");
    });
    server.Get(R"(/artefacts/([A-Za-z0-9._-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto it = artefacts_.find(req.matches[1]);
        std::string fault;
        {
            std::lock_guard lock(mutex_);
            if (auto f = faults_.find(req.matches[1]); f != faults_.end()) fault = f->second;
        }
        if (it == artefacts_.end() || fault == "404") {
            res.status = 404;
            return;
        }
        if (fault == "500") {
            res.status = 500;
            return;
        }
        std::ifstream in(it->second, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto body = std::make_shared<std::string>(bytes.str());
        if (fault == "wrong-digest" && !body->empty()) body->back() = static_cast<char>(body->back() ^ 1);
        const std::string etag = "\"" + sha256Hex(*body) + "\"";
        res.set_header("ETag", etag);
        size_t dropAfter = std::string::npos;
        {
            std::lock_guard lock(mutex_);
            if (auto d = drops_.find(req.matches[1]); d != drops_.end() && d->second.times > 0) {
                dropAfter = d->second.afterBytes;
                if (--d->second.times == 0) drops_.erase(d);
            }
        }
        if (req.has_header("Range") && req.has_header("If-Range") && req.get_header_value("If-Range") != etag) {
            // Another file than the one being resumed: all of it, from the start.
            res.status = 200;
            res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                const size_t n = std::min<size_t>(1 << 16, body->size() - offset);
                sink.write(body->data() + offset, n);
                if (offset + n == body->size()) sink.done();
                return true;
            });
            return;
        }
        if (fault != "drop" && fault != "stall" && req.ranges.size() > 1 && dropAfter == std::string::npos) {
            // A list of ranges: multipart/byteranges from the body itself (the
            // library's parts of a streamed body give the whole length as 0).
            res.set_content(*body, "application/octet-stream");
            return;
        }
        if (fault != "drop" && fault != "stall") {
            // The server's own range handling answers "Range: bytes=N-" with 206.
            auto sent = std::make_shared<size_t>(0);
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, sent, dropAfter](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (*sent >= dropAfter) return false;
                                         const size_t n = std::min({length, size_t{1} << 16, dropAfter - *sent});
                                         sink.write(body->data() + offset, n);
                                         *sent += n;
                                         return true;
                                     });
            return;
        }
        const size_t half = body->size() / 2;
        const bool stall = fault == "stall";
        res.set_content_provider(
            body->size(), "application/octet-stream",
            [this, body, half, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset < half) return sink.write(body->data() + offset, std::min(length, half - offset));
                if (stall) {
                    for (int i = 0; i < 1200 && !context_.stopping; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return false;  // closes the connection mid-body
            });
    });
    server.Post(R"(/dev/drop/(\d+)/(\d+)/([A-Za-z0-9._-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        drops_[req.matches[3]] = Drops{std::stoul(req.matches[1]), std::stoi(req.matches[2])};
        res.status = 204;
    });
    server.Post(R"(/dev/fault/(none|wrong-digest|drop|stall|404|500)/([A-Za-z0-9._-]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(mutex_);
                    if (req.matches[1] == "none") faults_.erase(req.matches[2]);
                    else faults_[req.matches[2]] = req.matches[1];
                    res.status = 204;
                });
    server.Post(R"(/dev/catalog/(initial|newer))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        current_ = req.matches[1];
        res.status = 204;
    });
}

}  // namespace devserver
