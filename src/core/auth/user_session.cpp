/*
 * Turns a session and its profile into JSON and back, and gives both a hash and a printable form.
 * Reading goes from text through json::parse to UserSession::fromJson, which hands the nested
 * object to UserProfile::fromJson; the first broken rule throws, so no half-filled value gets out.
 * Writing, hashing and printing nest the same way, with the session calling the profile's own
 * method.
 */
#include "user_session.h"

#include <QHashFunctions>

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

DateTime requiredDate(const json::Json& object, std::string_view key) {
    const QString text = json::requiredString(object, key);
    auto parsed = DateTime::parse(text.toStdString());
    if (!parsed) throw json::JsonError("\"" + std::string(key) + "\" is not a date-time");
    return *parsed;
}

// Absence gives nullopt, but a value that is present must still parse: a malformed date throws
// here instead of counting as no date.
std::optional<DateTime> optionalDate(const json::Json& object, std::string_view key) {
    if (!json::member(object, key)) return std::nullopt;
    return requiredDate(object, key);
}

json::Json dateJson(const std::optional<DateTime>& d) {
    return d ? json::Json(d->toIso8601()) : json::Json(nullptr);
}

// Mixes h into seed so that order counts, because the shifts act on what has gathered so far. Two
// zeros still move it: seed 0 and h 0 give 0x9e3779b97f4a7c15.
void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

std::size_t hashOf(const QString& s) { return qHash(s); }
std::size_t hashOf(const DateTime& d) { return d.hash(); }

// The hashOf overloads must stay above this template: the name is looked up from here, and
// argument-dependent lookup would not find them in the unnamed namespace. An absent value adds a
// fixed number.
template <class T>
std::size_t hashOptional(const std::optional<T>& v) {
    return v ? hashOf(*v) : 0x51ed27;
}

QString quoted(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

}  // namespace

UserProfile UserProfile::fromJson(const json::Json& object) {
    json::requireObject(object, "profile");
    UserProfile p;
    p.id = json::requiredString(object, "id");
    p.email = json::requiredString(object, "email");
    p.displayName = json::requiredString(object, "displayName");
    p.avatarUrl = json::optionalString(object, "avatarUrl");
    // The fallback repeats the default of plan in the header; change both together.
    p.plan = json::optionalString(object, "plan").value_or(QStringLiteral("Free"));
    p.planRenewsAt = optionalDate(object, "planRenewsAt");
    return p;
}

json::Json UserProfile::toJson() const {
    json::Json o = json::Json::object();
    o["id"] = json::fromString(id);
    o["email"] = json::fromString(email);
    o["displayName"] = json::fromString(displayName);
    o["avatarUrl"] = json::nullableString(avatarUrl);
    o["plan"] = json::fromString(plan);
    o["planRenewsAt"] = dateJson(planRenewsAt);
    return o;
}

// Covers the fields that the defaulted operator== compares, so equal profiles hash alike. A new
// field joins the comparison by itself but has to be added here by hand.
std::size_t UserProfile::hash() const {
    std::size_t seed = hashOf(id);
    combine(seed, hashOf(email));
    combine(seed, hashOf(displayName));
    combine(seed, hashOptional(avatarUrl));
    combine(seed, hashOf(plan));
    combine(seed, hashOptional(planRenewsAt));
    return seed;
}

// A single arg call fills the markers in one pass, so a %2 inside a display name is printed as it
// stands.
QString UserProfile::toString() const {
    return QStringLiteral("UserProfile(id: %1, email: %2, displayName: %3, avatarUrl: %4, plan: %5, "
                          "planRenewsAt: %6)")
        .arg(id, email, displayName, quoted(avatarUrl), plan,
             planRenewsAt ? QString::fromStdString(planRenewsAt->toIso8601()) : QStringLiteral("null"));
}

UserSession UserSession::fromJson(const json::Json& object) {
    json::requireObject(object, "session");
    UserSession s;
    s.accessToken = json::requiredString(object, "accessToken");
    s.refreshToken = json::optionalString(object, "refreshToken");
    s.accessTokenExpiresAt = requiredDate(object, "accessTokenExpiresAt");
    const json::Json* profile = json::member(object, "profile");
    if (!profile) throw json::JsonError("missing required key \"profile\"");
    s.profile = UserProfile::fromJson(*profile);
    s.issuedAt = requiredDate(object, "issuedAt");
    return s;
}

UserSession UserSession::fromJsonText(std::string_view text) { return fromJson(json::parse(text)); }

json::Json UserSession::toJson() const {
    json::Json o = json::Json::object();
    o["accessToken"] = json::fromString(accessToken);
    o["refreshToken"] = json::nullableString(refreshToken);
    o["accessTokenExpiresAt"] = accessTokenExpiresAt.toIso8601();
    o["profile"] = profile.toJson();
    o["issuedAt"] = issuedAt.toIso8601();
    return o;
}

std::string UserSession::toJsonText() const { return json::dump(toJson()); }

UserSession UserSession::copyWith(const Changes& changes) const {
    UserSession s = *this;
    if (changes.accessToken) s.accessToken = *changes.accessToken;
    // The outer optional says whether to change the token, the inner one is the new value.
    // Assigning plain std::nullopt to the field empties the outer one and so keeps the token.
    if (changes.refreshToken) s.refreshToken = *changes.refreshToken;
    if (changes.accessTokenExpiresAt) s.accessTokenExpiresAt = *changes.accessTokenExpiresAt;
    if (changes.issuedAt) s.issuedAt = *changes.issuedAt;
    return s;
}

std::size_t UserSession::hash() const {
    std::size_t seed = hashOf(accessToken);
    combine(seed, hashOptional(refreshToken));
    combine(seed, accessTokenExpiresAt.hash());
    combine(seed, profile.hash());
    combine(seed, issuedAt.hash());
    return seed;
}

QString UserSession::toString() const {
    return QStringLiteral("UserSession(accessToken: <redacted>, refreshToken: %1, "
                          "accessTokenExpiresAt: %2, profile: %3, issuedAt: %4)")
        .arg(refreshToken ? QStringLiteral("<redacted>") : QStringLiteral("null"),
             QString::fromStdString(accessTokenExpiresAt.toIso8601()), profile.toString(),
             QString::fromStdString(issuedAt.toIso8601()));
}

}  // namespace ostrel
