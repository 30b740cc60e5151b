#pragma once

#include <cstddef>
#include <optional>

#include <QString>

#include "core/common/date_time.h"
#include "core/common/json.h"

namespace ostrel {

// The account's profile as the account service and session.json give it.
class UserProfile {
public:
    QString id;
    QString email;
    QString displayName;
    std::optional<QString> avatarUrl;
    QString plan = QStringLiteral("Free");
    std::optional<DateTime> planRenewsAt;

    // Throws json::JsonError when a rule of the document is broken.
    static UserProfile fromJson(const json::Json& object);
    json::Json toJson() const;

    bool operator==(const UserProfile&) const = default;
    std::size_t hash() const;
    QString toString() const;
};

// A signed-in session. The refresh token never reaches the shared file.
class UserSession {
public:
    QString accessToken;
    std::optional<QString> refreshToken;
    DateTime accessTokenExpiresAt;
    UserProfile profile;
    DateTime issuedAt;

    static UserSession fromJson(const json::Json& object);
    // Parses text; throws json::JsonError for anything but a valid session object.
    static UserSession fromJsonText(std::string_view text);
    json::Json toJson() const;
    // Compact UTF-8 JSON, keys in the documented order.
    std::string toJsonText() const;

    // Omitted fields keep their values. For refreshToken, leaving it out keeps
    // the token and giving an empty optional (`std::optional<QString>()`) removes it.
    struct Changes {
        std::optional<QString> accessToken;
        std::optional<std::optional<QString>> refreshToken;
        std::optional<DateTime> accessTokenExpiresAt;
        std::optional<DateTime> issuedAt;
    };
    UserSession copyWith(const Changes& changes) const;

    bool operator==(const UserSession&) const = default;
    std::size_t hash() const;
    // Names the fields; the tokens appear only as <redacted>.
    QString toString() const;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::UserProfile> {
    std::size_t operator()(const ostrel::UserProfile& p) const noexcept { return p.hash(); }
};
template <>
struct std::hash<ostrel::UserSession> {
    std::size_t operator()(const ostrel::UserSession& s) const noexcept { return s.hash(); }
};
