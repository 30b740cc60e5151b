/*
 * Turns the catalog's JSON into plain values, and those values into hashes and printable text. A
 * Reader wraps one JSON object together with its key path; the read functions pull typed fields
 * through it, and a nested object or list element gets its own Reader with a longer path. The
 * first broken rule throws, so a caller gets a complete value or a JsonError, never a half-filled
 * one. The public fromJson functions just choose the starting path. The hash functions mix fields
 * that equality also compares, and the toString functions build on one another from the release up
 * to the whole catalog.
 */
#include "catalog.h"

#include <algorithm>
#include <cmath>

#include <QHashFunctions>

#include <nlohmann/json.hpp>

#include "core/platform/install_paths.h"

namespace ostrel {

// The release keeps its paths as the catalog wrote them; expansion happens here on each call, so
// compare or print a release to see the raw text and use this result to reach the disk.
AppPlace PlatformRelease::place() const {
    return {installerKind, expandHome(installedAppPath), expandHome(launchExecutable)};
}


namespace {

using json::Json;
using json::JsonError;

// Reads one object with the key path it sits at, so errors say where.
class Reader {
public:
    // Keeps a pointer to the value, not a copy, so the JSON must outlive the Reader. The object
    // check comes first because the lookups below rely on it. An empty path means the root, which
    // errors call "the document".
    Reader(const Json& value, std::string path) : path_(std::move(path)) {
        if (!value.is_object()) fail(path_.empty() ? "the document" : path_, "must be an object");
        object_ = &value;
    }

    // An empty string passes: a missing key, a null or another JSON type is what fails here.
    QString text(const char* key) const {
        const Json& v = required(key);
        if (!v.is_string()) fail(at(key), "must be text");
        return qtext(v);
    }
    std::optional<QString> optionalText(const char* key) const {
        const Json* v = json::member(*object_, key);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(at(key), "must be text or null");
        return qtext(*v);
    }
    // A number kept as an integer: a fraction is cut toward zero.
    int64_t integer(const char* key) const {
        // The unsigned case must come first, because nlohmann's is_number_integer() is true for
        // unsigned values too. Without it 9223372036854775808, one more than INT64_MAX, would
        // reach the signed branch and turn negative instead of being refused.
        const Json& v = required(key);
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > uint64_t(INT64_MAX)) fail(at(key), "is out of range");
            return static_cast<int64_t>(v.get<uint64_t>());
        }
        if (v.is_number_integer()) return v.get<int64_t>();
        if (v.is_number_float()) {
            // 3.9 gives 3 and -3.9 gives -3. The bounds sit just inside the int64_t range (about
            // 9.223e18), since casting a double outside that range is undefined; NaN and infinity
            // fail the isfinite test.
            const double d = std::trunc(v.get<double>());
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) fail(at(key), "is out of range");
            return static_cast<int64_t>(d);
        }
        fail(at(key), "must be a number");
    }
    // 64 hexadecimal digits, either case; absent when missing or null.
    std::optional<QString> optionalSha256(const char* key) const {
        std::optional<QString> t = optionalText(key);
        const auto hex = [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        };
        // An empty string is refused as well, its length being 0 and not 64. The digest is
        // returned in the case it was written in, so a comparison elsewhere has to allow for both.
        if (t && (t->size() != 64 || !std::all_of(t->begin(), t->end(), hex)))
            fail(at(key), "must be a SHA-256 digest of 64 hexadecimal digits");
        return t;
    }
    DateTime date(const char* key) const {
        const QString t = text(key);
        const auto d = DateTime::parse(t.toStdString());
        if (!d) fail(at(key), "is not a date: \"" + t.toStdString() + "\"");
        return *d;
    }
    QStringList textList(const char* key, bool isRequired) const {
        // The element function gets the full path of its item, so a number among the tags of the
        // first app is reported as "apps[0].tags[2] must be text".
        return list<QString>(key, isRequired, "text", [](const Json& e, const std::string& where) {
            if (!e.is_string()) fail(where, "must be text");
            return qtext(e);
        });
    }
    template <class ReadFn>
    auto objectList(const char* key, bool isRequired, ReadFn read) const {
        using T = decltype(read(std::declval<const Reader&>()));
        // The list's element type is whatever read returns. The Reader passed to it is a
        // temporary, so read must copy out what it needs and not keep a reference to it.
        return list<T>(key, isRequired, "objects",
                       [&](const Json& e, const std::string& where) { return read(Reader(e, where)); });
    }
    Reader child(const char* key) const { return Reader(required(key), at(key)); }
    const Json* optionalMember(const char* key) const { return json::member(*object_, key); }
    // With the path "apps[1]" the key "name" gives "apps[1].name"; at the root the key stands
    // alone.
    std::string at(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    // Being noreturn lets integer() and readKind() end in a call to this without a return value
    // after it.
    [[noreturn]] static void fail(const std::string& where, const std::string& what) {
        throw JsonError(where + " " + what);
    }

private:
    // An array under key (missing or null gives an empty list when optional),
    // each element read with its own path for the errors.
    template <class T, class ElementFn>
    QList<T> list(const char* key, bool isRequired, const char* of, ElementFn element) const {
        QList<T> out;
        // Being required concerns the key alone: an empty array is accepted in both cases.
        const Json* v = isRequired ? &required(key) : json::member(*object_, key);
        if (!v) return out;
        if (!v->is_array()) fail(at(key), std::string("must be an array of ") + of);
        out.reserve(static_cast<qsizetype>(v->size()));
        size_t i = 0;
        for (const Json& e : *v) out.append(element(e, at(key) + "[" + std::to_string(i++) + "]"));
        return out;
    }

    // Tells a missing key from a null one in the error. The reference points into the document, so
    // it lives no longer than the document does.
    const Json& required(const char* key) const {
        const auto it = object_->find(key);
        if (it == object_->end()) fail(at(key), "is missing");
        if (it->is_null()) fail(at(key), "must not be null");
        return *it;
    }
    static QString qtext(const Json& v) {
        // get_ref avoids a copy but throws nlohmann's own exception for a value that is not a
        // string, so callers check is_string() first to keep the error a JsonError with a path.
        const auto& s = v.get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    }

    const Json* object_ = nullptr;
    std::string path_;
};

// The seed is shifted into the result, so the order of calls matters: the same parts mixed in
// another order normally give another hash.
void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
std::size_t hashOf(const QString& s) { return qHash(s); }
// An absent value mixes in a fixed number, so the field still takes its turn in the sequence.
std::size_t hashOf(const std::optional<QString>& s) { return s ? qHash(*s) : 0x7a11; }
std::size_t hashOf(const QStringList& l) {
    std::size_t seed = static_cast<std::size_t>(l.size());
    for (const QString& s : l) combine(seed, qHash(s));
    return seed;
}

QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
QString listText(const QStringList& l) { return QLatin1Char('[') + l.join(QStringLiteral(", ")) + QLatin1Char(']'); }
QString dateText(const DateTime& d) { return QString::fromStdString(d.toIso8601()); }

InstallerKind readKind(const Reader& r, const char* key) {
    const QString text = r.text(key);
    static const InstallerKind kinds[] = {InstallerKind::dmg, InstallerKind::pkg, InstallerKind::exe,
                                          InstallerKind::msi, InstallerKind::appimage, InstallerKind::zip};
    // Matches against installerKindName, so the spelling is kept in one place. The match is exact:
    // "DMG" is refused. A new kind has to be added to this array as well as to the switch below,
    // or documents naming it fail.
    for (const InstallerKind k : kinds) {
        if (installerKindName(k) == text) return k;
    }
    Reader::fail(r.at(key), "\"" + text.toStdString() + "\" is not an installer kind");
}

}  // namespace

QString installerKindName(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::dmg: return QStringLiteral("dmg");
        case InstallerKind::pkg: return QStringLiteral("pkg");
        case InstallerKind::exe: return QStringLiteral("exe");
        case InstallerKind::msi: return QStringLiteral("msi");
        case InstallerKind::appimage: return QStringLiteral("appimage");
        case InstallerKind::zip: return QStringLiteral("zip");
    }
    // Reached just for a value that is none of the enumerators; the result is then a null string.
    return {};
}

QString toString(InstallerKind kind) { return QStringLiteral("InstallerKind.") + installerKindName(kind); }

namespace {

Publisher readPublisher(const Reader& r) {
    // Braced initialisers run from left to right, so a publisher lacking both id and name is
    // reported for its id.
    return Publisher{r.text("id"), r.text("name"), r.optionalText("website"), r.optionalText("email")};
}

PlatformRelease readRelease(const Reader& r) {
    PlatformRelease p;
    p.version = r.text("version");
    p.releaseDate = r.date("releaseDate");
    p.minOsVersion = r.text("minOsVersion");
    p.sizeBytes = r.integer("sizeBytes");
    p.downloadUrl = r.text("downloadUrl");
    p.sha256 = r.text("sha256");
    p.installerKind = readKind(r, "installerKind");
    p.installedAppPath = r.text("installedAppPath");
    p.launchExecutable = r.text("launchExecutable");
    p.changelog = r.textList("changelog", false);
    p.blockMapUrl = r.optionalText("blockMapUrl");
    p.blockMapSha256 = r.optionalSha256("blockMapSha256");
    return p;
}

AppEntry readApp(const Reader& r) {
    AppEntry a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.tagline = r.text("tagline");
    a.shortDescription = r.text("shortDescription");
    a.longDescription = r.text("longDescription");
    a.categories = r.textList("categories", true);
    a.iconAsset = r.text("iconAsset");
    a.accentColor = r.text("accentColor");
    a.webUrl = r.optionalText("webUrl");
    a.homepage = r.optionalText("homepage");
    a.tags = r.textList("tags", false);
    if (const Json* platforms = r.optionalMember("platforms")) {
        // Building this Reader checks that platforms is an object before its items are walked, and
        // it supplies paths such as "apps[0].platforms.<key>.version". A missing or null platforms
        // leaves the list empty. The keys are not checked against the known system families; an
        // unfamiliar one is kept and simply never matches in releaseFor().
        const Reader map(*platforms, r.at("platforms"));
        for (const auto& [name, release] : platforms->items()) {
            a.platforms.append({QString::fromStdString(name),
                                readRelease(Reader(release, map.at(name)))});
        }
    }
    return a;
}

UpcomingApp readUpcoming(const Reader& r) {
    UpcomingApp u;
    u.id = r.text("id");
    u.name = r.text("name");
    u.tagline = r.text("tagline");
    u.etaLabel = r.text("etaLabel");
    // The fallback repeats the default in the struct, so keep the two equal. It applies to a
    // missing or null key; an empty string stays empty.
    u.accentColor = r.optionalText("accentColor").value_or(QStringLiteral("#0A0A08"));
    u.waitlistUrl = r.optionalText("waitlistUrl");
    return u;
}

}  // namespace

// A part read alone has no place in a document, so its errors start from a fixed word:
// "release.version is missing" here, against "apps[0].platforms.<key>.version is missing" in a
// whole catalog.
Publisher Publisher::fromJson(const json::Json& object) { return readPublisher(Reader(object, "publisher")); }
PlatformRelease PlatformRelease::fromJson(const json::Json& object) { return readRelease(Reader(object, "release")); }
AppEntry AppEntry::fromJson(const json::Json& object) { return readApp(Reader(object, "app")); }
UpcomingApp UpcomingApp::fromJson(const json::Json& object) { return readUpcoming(Reader(object, "upcoming")); }

Catalog Catalog::fromJson(const json::Json& object) {
    // The empty path makes top-level keys appear bare in errors, as in "updatedAt is missing".
    const Reader r(object, "");
    Catalog c;
    c.schemaVersion = r.integer("schemaVersion");
    c.updatedAt = r.date("updatedAt");
    c.publisher = readPublisher(r.child("publisher"));
    c.apps = r.objectList("apps", true, readApp);
    c.upcoming = r.objectList("upcoming", false, readUpcoming);
    return c;
}

Catalog Catalog::fromJsonText(std::string_view text) { return fromJson(json::parse(text)); }

// Returns a copy of the first match, so the result stays valid after the entry is gone.
std::optional<PlatformRelease> AppEntry::releaseFor(OsFamily os) const {
    const QString key = osFamilyName(os);
    for (const auto& [name, release] : platforms) {
        if (name == key) return release;
    }
    return std::nullopt;
}

std::size_t PlatformRelease::hash() const {
    std::size_t seed = hashOf(version);
    combine(seed, releaseDate.hash());
    combine(seed, hashOf(minOsVersion));
    combine(seed, std::hash<int64_t>{}(sizeBytes));
    combine(seed, hashOf(downloadUrl));
    combine(seed, hashOf(sha256));
    combine(seed, static_cast<std::size_t>(installerKind));
    combine(seed, hashOf(installedAppPath));
    combine(seed, hashOf(launchExecutable));
    combine(seed, hashOf(changelog));
    // An absent block map field is skipped, not mixed in as a placeholder. A release with just the
    // URL and one with just the digest could then collide if both held the same text; that is
    // allowed, since equality still tells them apart.
    if (blockMapUrl) combine(seed, hashOf(blockMapUrl));
    if (blockMapSha256) combine(seed, hashOf(blockMapSha256));
    return seed;
}

std::size_t AppEntry::hash() const {
    std::size_t seed = hashOf(id);
    // Goes through pointers, because a braced list of QString values would copy every string.
    for (const QString* s : {&name, &tagline, &shortDescription, &longDescription, &iconAsset, &accentColor})
        combine(seed, hashOf(*s));
    combine(seed, hashOf(categories));
    combine(seed, hashOf(webUrl));
    combine(seed, hashOf(homepage));
    combine(seed, hashOf(tags));
    // Platforms are mixed in list order, in line with equality, which also treats the same
    // releases in another order as different.
    for (const auto& [name, release] : platforms) {
        combine(seed, hashOf(name));
        combine(seed, release.hash());
    }
    return seed;
}

QString Publisher::toString() const {
    return QStringLiteral("Publisher(id: %1, name: %2, website: %3, email: %4)")
        .arg(id, name, orNull(website), orNull(email));
}

// The first arg() call fills %1 to %9 and the second fills %10. chopped(1) then takes off the
// closing bracket so the block map parts can follow, and the bracket is put back last. Absent
// block map fields are left out altogether, not printed as null.
QString PlatformRelease::toString() const {
    return QStringLiteral("PlatformRelease(version: %1, releaseDate: %2, minOsVersion: %3, sizeBytes: %4, "
                          "downloadUrl: %5, sha256: %6, installerKind: %7, installedAppPath: %8, "
                          "launchExecutable: %9, changelog: %10)")
        .arg(version, dateText(releaseDate), minOsVersion, QString::number(sizeBytes), downloadUrl, sha256,
             ostrel::toString(installerKind), installedAppPath, launchExecutable)
        .arg(listText(changelog))
        .chopped(1) + (blockMapUrl ? QStringLiteral(", blockMapUrl: ") + *blockMapUrl : QString()) +
        (blockMapSha256 ? QStringLiteral(", blockMapSha256: ") + *blockMapSha256 : QString()) + QLatin1Char(')');
}

// The first arg() call takes nine values, up to webUrl as %9, and the second fills %10 to %12, so
// a new field shifts the numbering in both.
QString AppEntry::toString() const {
    QStringList releases;
    for (const auto& [n, r] : platforms) releases.append(n + QStringLiteral(": ") + r.toString());
    return QStringLiteral("AppEntry(id: %1, name: %2, tagline: %3, shortDescription: %4, longDescription: %5, "
                          "categories: %6, iconAsset: %7, accentColor: %8, webUrl: %9, homepage: %10, "
                          "tags: %11, platforms: %12)")
        .arg(id, name, tagline, shortDescription, longDescription, listText(categories), iconAsset, accentColor,
             orNull(webUrl))
        .arg(orNull(homepage), listText(tags), QLatin1Char('{') + releases.join(QStringLiteral(", ")) + QLatin1Char('}'));
}

QString UpcomingApp::toString() const {
    return QStringLiteral("UpcomingApp(id: %1, name: %2, tagline: %3, etaLabel: %4, accentColor: %5, waitlistUrl: %6)")
        .arg(id, name, tagline, etaLabel, accentColor, orNull(waitlistUrl));
}

QString Catalog::toString() const {
    QStringList a, u;
    for (const AppEntry& e : apps) a.append(e.toString());
    for (const UpcomingApp& e : upcoming) u.append(e.toString());
    return QStringLiteral("Catalog(schemaVersion: %1, updatedAt: %2, publisher: %3, apps: [%4], upcoming: [%5])")
        .arg(QString::number(schemaVersion), dateText(updatedAt), publisher.toString(), a.join(QStringLiteral(", ")),
             u.join(QStringLiteral(", ")));
}

}  // namespace ostrel
