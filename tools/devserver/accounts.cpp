#include "accounts.h"

#include <algorithm>
#include <fstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace devserver {

namespace {

using Json = nlohmann::ordered_json;

const char* kMessageMissingFields = "Потрібні email і пароль";
const char* kMessageUnknownToken = "Сесія недійсна";

// The body as a JSON object, or nullptr-like empty object when it is not one.
bool parseObject(const httplib::Request& req, Json& out) {
    try {
        out = Json::parse(req.body);
        return out.is_object();
    } catch (const std::exception&) {
        return false;
    }
}

std::string stringField(const Json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string message(const char* text) { return Json{{"message", text}}.dump(); }

}  // namespace

AccountService::AccountService(ServerContext& context) : context_(context) { load(); }

std::string AccountService::normalizedEmail(const std::string& email) {
    std::string e = email;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e;
}

std::string AccountService::hashPassword(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      20000, EVP_sha256(), sizeof out, out);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : out) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

void AccountService::load() {
    std::ifstream in(context_.dataDir / "accounts.json");
    if (!in) return;
    const Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object()) return;
    for (const auto& a : doc.value("accounts", Json::array())) {
        Account acc{a.value("id", ""), a.value("email", ""), a.value("displayName", ""),
                    a.value("salt", ""), a.value("passwordHash", ""), a.value("plan", "Free")};
        accountsByEmail_[normalizedEmail(acc.email)] = acc;
    }
    // Named first: items() of a temporary would outlive it.
    const Json tokens = doc.value("refreshTokens", Json::object());
    for (const auto& [token, email] : tokens.items()) {
        if (email.is_string()) refreshTokens_[token] = email.get<std::string>();
    }
}

void AccountService::save() const {
    Json accounts = Json::array();
    for (const auto& [key, a] : accountsByEmail_) {
        accounts.push_back({{"id", a.id}, {"email", a.email}, {"displayName", a.displayName},
                            {"salt", a.salt}, {"passwordHash", a.passwordHash}, {"plan", a.plan}});
    }
    Json tokens = Json::object();
    for (const auto& [token, email] : refreshTokens_) tokens[token] = email;
    writeFileAtomically(context_.dataDir / "accounts.json",
                        Json{{"accounts", accounts}, {"refreshTokens", tokens}}.dump(2), true);
}

Json AccountService::issueSession(const Account& account) {
    const std::string access = randomHex(24);
    const std::string refresh = randomHex(32);
    accessTokens_[access] = normalizedEmail(account.email);
    refreshTokens_[refresh] = normalizedEmail(account.email);
    save();
    return Json{{"accessToken", access},
                {"refreshToken", refresh},
                {"accessTokenExpiresAt", isoUtcFromNow(3600)},
                {"profile",
                 {{"id", account.id},
                  {"email", account.email},
                  {"displayName", account.displayName},
                  {"avatarUrl", nullptr},
                  {"plan", account.plan},
                  {"planRenewsAt", nullptr}}},
                {"issuedAt", isoUtcFromNow(0)}};
}

void AccountService::login(const httplib::Request& req, httplib::Response& res) {
    Json body;
    const std::string email = parseObject(req, body) ? stringField(body, "email") : "";
    const std::string password = stringField(body, "password");
    if (email.empty() || password.empty()) return sendJson(res, 400, message(kMessageMissingFields));
    std::lock_guard lock(mutex_);
    const auto it = accountsByEmail_.find(normalizedEmail(email));
    if (it == accountsByEmail_.end()) return sendJson(res, 401, message("Невідомий email або пароль"));
    const std::string hash = hashPassword(password, it->second.salt);
    if (CRYPTO_memcmp(hash.data(), it->second.passwordHash.data(), hash.size()) != 0 ||
        hash.size() != it->second.passwordHash.size())
        return sendJson(res, 401, message("Невідомий email або пароль"));
    sendJson(res, 200, issueSession(it->second).dump());
}

void AccountService::registerAccount(const httplib::Request& req, httplib::Response& res) {
    Json body;
    const std::string email = parseObject(req, body) ? stringField(body, "email") : "";
    const std::string password = stringField(body, "password");
    std::string displayName = stringField(body, "displayName");
    if (email.empty() || password.empty() || email.find('@') == std::string::npos)
        return sendJson(res, 400, message(kMessageMissingFields));
    std::lock_guard lock(mutex_);
    const std::string key = normalizedEmail(email);
    if (accountsByEmail_.count(key)) return sendJson(res, 409, message("Акаунт уже існує"));
    if (displayName.empty()) displayName = email.substr(0, email.find('@'));
    Account account{"u-" + randomHex(8), email, displayName, randomHex(16), "", "Free"};
    account.passwordHash = hashPassword(password, account.salt);
    accountsByEmail_[key] = account;
    sendJson(res, 201, issueSession(account).dump());
}

void AccountService::refresh(const httplib::Request& req, httplib::Response& res) {
    Json body;
    const std::string token = parseObject(req, body) ? stringField(body, "refreshToken") : "";
    std::lock_guard lock(mutex_);
    const auto it = refreshTokens_.find(token);
    if (token.empty() || it == refreshTokens_.end()) return sendJson(res, 401, message(kMessageUnknownToken));
    const std::string access = randomHex(24);
    accessTokens_[access] = it->second;
    sendJson(res, 200,
             Json{{"accessToken", access}, {"accessTokenExpiresAt", isoUtcFromNow(3600)}, {"issuedAt", isoUtcFromNow(0)}}
                 .dump());
}

void AccountService::logout(const httplib::Request& req, httplib::Response& res) {
    Json body;
    const std::string token = parseObject(req, body) ? stringField(body, "refreshToken") : "";
    std::lock_guard lock(mutex_);
    if (refreshTokens_.erase(token)) save();
    const std::string auth = req.get_header_value("authorization");
    if (auth.rfind("Bearer ", 0) == 0) accessTokens_.erase(auth.substr(7));
    res.status = 204;
}

void AccountService::registerRoutes(httplib::Server& server) {
    server.Post("/api/v1/auth/login", [this](const auto& req, auto& res) { login(req, res); });
    server.Post("/api/v1/auth/register", [this](const auto& req, auto& res) { registerAccount(req, res); });
    server.Post("/api/v1/auth/refresh", [this](const auto& req, auto& res) { refresh(req, res); });
    server.Post("/api/v1/auth/logout", [this](const auto& req, auto& res) { logout(req, res); });
}

}  // namespace devserver
