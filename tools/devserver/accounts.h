#pragma once

#include <map>
#include <mutex>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server_state.h"

namespace devserver {

// The account protocol under /api/v1/auth: login, register, refresh, logout.
// Accounts and refresh tokens persist in accounts.json (passwords salted and
// hashed with PBKDF2-SHA256); access tokens live in memory.
class AccountService {
public:
    explicit AccountService(ServerContext& context);
    void registerRoutes(httplib::Server& server);

private:
    struct Account {
        std::string id, email, displayName, salt, passwordHash, plan;
    };

    void load();
    void save() const;
    nlohmann::ordered_json issueSession(const Account& account);
    static std::string hashPassword(const std::string& password, const std::string& salt);
    static std::string normalizedEmail(const std::string& email);

    void login(const httplib::Request& req, httplib::Response& res);
    void registerAccount(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);

    ServerContext& context_;
    mutable std::mutex mutex_;
    std::map<std::string, Account> accountsByEmail_;
    std::map<std::string, std::string> refreshTokens_;  // token -> e-mail
    std::map<std::string, std::string> accessTokens_;   // token -> e-mail
};

}  // namespace devserver
