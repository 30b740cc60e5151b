#include <gtest/gtest.h>

#include <QFile>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog.h"
#include "core/providers/provider_container.h"
#include "support/test_support.h"

using namespace ostrel;
using Json = nlohmann::ordered_json;

namespace {

Json fixtureDocument() { return Json::parse(test::fixtureCatalogText().toStdString()); }

Catalog read(const Json& doc) { return Catalog::fromJson(doc); }

// Whatever the studio ships must read, and carry a release for each system it names.
TEST(Catalog, PackagedDocumentReads) {
    QFile f(":/catalog/catalog.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Catalog c = Catalog::fromJsonText(f.readAll().toStdString());
    EXPECT_FALSE(c.apps.isEmpty());
    for (const AppEntry& app : c.apps) EXPECT_TRUE(app.releaseFor(OsFamily::linux) || app.hasWeb()) << app.id.toStdString();
}

TEST(Catalog, DocumentReads) {
    const Catalog c = read(fixtureDocument());
    EXPECT_EQ(c.publisher.name, "Fixture Studio");
    ASSERT_EQ(c.apps.size(), 3);
    EXPECT_EQ(c.apps[0].id, "lintra");
    EXPECT_EQ(c.apps[0].platforms.size(), 2);
    EXPECT_EQ(c.apps[0].platforms[0].first, "macos");  // document order
    EXPECT_EQ(c.apps[0].releaseFor(OsFamily::linux)->installerKind, InstallerKind::appimage);
    EXPECT_EQ(c.apps[0].releaseFor(OsFamily::macos)->releaseDate.toIso8601(),
              DateTime::local(2026, 11, 20).toIso8601());
    EXPECT_FALSE(c.apps[2].releaseFor(OsFamily::macos));
    EXPECT_TRUE(c.apps[2].hasWeb());
    EXPECT_FALSE(c.apps[1].hasWeb());
    EXPECT_EQ(c.upcoming[1].accentColor, "#0A0A08");
    EXPECT_EQ(c.upcoming[1].waitlistUrl, std::nullopt);
    EXPECT_TRUE(c.apps[0].toString().startsWith("AppEntry(id: lintra, name: Lintra, "));
    EXPECT_EQ(toString(InstallerKind::appimage), "InstallerKind.appimage");
}

TEST(Catalog, DefaultsFractionsAndUnknownKeys) {
    Json doc = fixtureDocument();
    doc.erase("upcoming");
    doc["apps"][0].erase("platforms");
    doc["apps"][1]["webUrl"] = "";
    doc["apps"][1]["platforms"]["linux"]["sizeBytes"] = 1234.99;
    doc["apps"][1]["platforms"]["linux"]["changelog"] = nullptr;
    doc["schemaVersion"] = -2.7;
    doc["extra"] = {{"x", 1}};
    doc["apps"][1]["platforms"]["linux"]["extra"] = "ignored";
    doc["apps"][1]["platforms"]["macOS"] = "an unknown family key is still read as a release";
    doc["apps"][1]["platforms"].erase("macOS");
    doc["apps"][1]["platforms"]["beos"] = doc["apps"][1]["platforms"]["linux"];

    const Catalog c = read(doc);
    EXPECT_TRUE(c.upcoming.isEmpty());
    EXPECT_TRUE(c.apps[0].platforms.isEmpty());
    EXPECT_FALSE(c.apps[0].releaseFor(OsFamily::linux));
    EXPECT_FALSE(c.apps[1].hasWeb());
    EXPECT_EQ(c.apps[1].releaseFor(OsFamily::linux)->sizeBytes, 1234);
    EXPECT_TRUE(c.apps[1].releaseFor(OsFamily::linux)->changelog.isEmpty());
    EXPECT_EQ(c.schemaVersion, -2);
    EXPECT_EQ(c.apps[1].platforms.size(), 3);
    EXPECT_FALSE(c.apps[1].releaseFor(OsFamily::unknown));

    doc["upcoming"] = nullptr;
    EXPECT_TRUE(read(doc).upcoming.isEmpty());
}

TEST(Catalog, AReleaseMayNameItsBlockMap) {
    Json doc = fixtureDocument();
    const PlatformRelease without = *read(doc).apps[1].releaseFor(OsFamily::linux);
    EXPECT_EQ(without.blockMapUrl, std::nullopt);
    EXPECT_FALSE(without.toString().contains("blockMapUrl")) << "a release without one reads as before";
    EXPECT_TRUE(without.toString().endsWith("])"));

    doc["apps"][1]["platforms"]["linux"]["blockMapUrl"] = "https://cdn.example/lintra.AppImage.blockmap";
    const PlatformRelease with = *read(doc).apps[1].releaseFor(OsFamily::linux);
    EXPECT_EQ(with.blockMapUrl, "https://cdn.example/lintra.AppImage.blockmap");
    EXPECT_NE(with, without);
    EXPECT_NE(with.hash(), without.hash());
    EXPECT_TRUE(with.toString().endsWith(", blockMapUrl: https://cdn.example/lintra.AppImage.blockmap)"));

    doc["apps"][1]["platforms"]["linux"]["blockMapUrl"] = nullptr;
    EXPECT_EQ(read(doc).apps[1].releaseFor(OsFamily::linux)->blockMapUrl, std::nullopt);
}

// A signed catalog vouches for each map through its digest.
TEST(Catalog, AReleaseMayNameItsBlockMapsDigest) {
    Json doc = fixtureDocument();
    auto& linux = doc["apps"][1]["platforms"]["linux"];
    linux["blockMapUrl"] = "https://cdn.example/lintra.AppImage.blockmap";
    const PlatformRelease without = *read(doc).apps[1].releaseFor(OsFamily::linux);
    EXPECT_EQ(without.blockMapSha256, std::nullopt);
    EXPECT_FALSE(without.toString().contains("blockMapSha256"));

    const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    linux["blockMapSha256"] = digest;
    const PlatformRelease with = *read(doc).apps[1].releaseFor(OsFamily::linux);
    EXPECT_EQ(with.blockMapSha256, QString::fromStdString(digest)) << "taken verbatim, either case";
    EXPECT_NE(with, without);
    EXPECT_NE(with.hash(), without.hash());
    EXPECT_TRUE(with.toString().endsWith(", blockMapUrl: https://cdn.example/lintra.AppImage.blockmap, "
                                         "blockMapSha256: " + QString::fromStdString(digest) + ")"))
        << with.toString().toStdString();

    linux["blockMapSha256"] = nullptr;
    EXPECT_EQ(read(doc).apps[1].releaseFor(OsFamily::linux)->blockMapSha256, std::nullopt);

    for (const Json& bad : {Json(""), Json(digest.substr(1)), Json(digest + "0"), Json(" " + digest.substr(1)),
                            Json("g" + digest.substr(1)), Json(1)}) {
        linux["blockMapSha256"] = bad;
        EXPECT_THROW(read(doc), json::JsonError) << bad.dump();
    }
}

TEST(Catalog, ReleaseKeysAreMatchedExactly) {
    Json doc = fixtureDocument();
    auto& platforms = doc["apps"][0]["platforms"];
    platforms["macOS"] = platforms["macos"];
    platforms.erase("macos");
    platforms["unknown"] = platforms["linux"];
    const Catalog c = read(doc);
    EXPECT_FALSE(c.apps[0].releaseFor(OsFamily::macos));
    EXPECT_TRUE(c.apps[0].releaseFor(OsFamily::unknown));
}

struct BrokenCase {
    const char* name;
    const char* pointer;
    std::optional<Json> value;  // nullopt: remove the key
    const char* errorNames;     // a piece of the error text
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenDocument : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDocument, IsRejectedWhole) {
    const auto& c = GetParam();
    Json doc = fixtureDocument();
    const Json::json_pointer ptr(c.pointer);
    if (c.value) doc[ptr] = *c.value;
    else doc[ptr.parent_pointer()].erase(ptr.back());
    try {
        read(doc);
        FAIL() << "accepted";
    } catch (const json::JsonError& e) {
        EXPECT_NE(std::string(e.what()).find(c.errorNames), std::string::npos) << e.what();
    }
}

const char* kRelease = "/apps/0/platforms/macos";

INSTANTIATE_TEST_SUITE_P(
    Rules, BrokenDocument,
    ::testing::Values(
        BrokenCase{"noSchemaVersion", "/schemaVersion", std::nullopt, "schemaVersion is missing"},
        BrokenCase{"schemaVersionText", "/schemaVersion", Json("1"), "schemaVersion must be a number"},
        BrokenCase{"noUpdatedAt", "/updatedAt", std::nullopt, "updatedAt"},
        BrokenCase{"badUpdatedAt", "/updatedAt", Json("1 грудня"), "updatedAt is not a date"},
        BrokenCase{"noPublisher", "/publisher", std::nullopt, "publisher is missing"},
        BrokenCase{"publisherText", "/publisher", Json("Ostrel"), "publisher must be an object"},
        BrokenCase{"publisherNameNull", "/publisher/name", Json(nullptr), "publisher.name must not be null"},
        BrokenCase{"publisherWebsiteNumber", "/publisher/website", Json(1), "publisher.website"},
        BrokenCase{"noApps", "/apps", std::nullopt, "apps is missing"},
        BrokenCase{"appsObject", "/apps", Json::object(), "apps must be an array"},
        BrokenCase{"appNotObject", "/apps/1", Json("halvo"), "apps[1] must be an object"},
        BrokenCase{"appNoId", "/apps/0/id", std::nullopt, "apps[0].id is missing"},
        BrokenCase{"appNameNumber", "/apps/0/name", Json(5), "apps[0].name must be text"},
        BrokenCase{"noTagline", "/apps/0/tagline", std::nullopt, "tagline"},
        BrokenCase{"noShortDescription", "/apps/0/shortDescription", std::nullopt, "shortDescription"},
        BrokenCase{"noLongDescription", "/apps/0/longDescription", std::nullopt, "longDescription"},
        BrokenCase{"noCategories", "/apps/0/categories", std::nullopt, "categories is missing"},
        BrokenCase{"categoryNumber", "/apps/0/categories/1", Json(3), "apps[0].categories[1] must be text"},
        BrokenCase{"categoriesText", "/apps/0/categories", Json("Письмо"), "categories must be an array"},
        BrokenCase{"noIconAsset", "/apps/0/iconAsset", std::nullopt, "iconAsset"},
        BrokenCase{"noAccentColor", "/apps/0/accentColor", std::nullopt, "accentColor"},
        BrokenCase{"tagNull", "/apps/0/tags/0", Json(nullptr), "tags[0] must be text"},
        BrokenCase{"platformsArray", "/apps/0/platforms", Json::array(), "apps[0].platforms must be an object"},
        BrokenCase{"releaseText", kRelease, Json("2.4.1"), "apps[0].platforms.macos must be an object"},
        BrokenCase{"noVersion", "/apps/0/platforms/macos/version", std::nullopt, "macos.version is missing"},
        BrokenCase{"badReleaseDate", "/apps/0/platforms/macos/releaseDate", Json("2026-02-30"), "releaseDate is not a date"},
        BrokenCase{"noMinOs", "/apps/0/platforms/macos/minOsVersion", std::nullopt, "minOsVersion"},
        BrokenCase{"sizeText", "/apps/0/platforms/macos/sizeBytes", Json("48 MB"), "sizeBytes must be a number"},
        BrokenCase{"noDownloadUrl", "/apps/0/platforms/macos/downloadUrl", std::nullopt, "downloadUrl"},
        BrokenCase{"noSha", "/apps/0/platforms/macos/sha256", std::nullopt, "sha256 is missing"},
        BrokenCase{"kindUpper", "/apps/0/platforms/macos/installerKind", Json("DMG"), "\"DMG\" is not an installer kind"},
        BrokenCase{"kindOther", "/apps/0/platforms/macos/installerKind", Json("deb"), "\"deb\" is not an installer kind"},
        BrokenCase{"noKind", "/apps/0/platforms/macos/installerKind", std::nullopt, "installerKind is missing"},
        BrokenCase{"noInstalledPath", "/apps/0/platforms/macos/installedAppPath", std::nullopt, "installedAppPath"},
        BrokenCase{"noLaunch", "/apps/0/platforms/macos/launchExecutable", std::nullopt, "launchExecutable"},
        BrokenCase{"changelogNumbers", "/apps/0/platforms/macos/changelog", Json::array({1}), "changelog[0] must be text"},
        BrokenCase{"blockMapNumber", "/apps/0/platforms/macos/blockMapUrl", Json(1), "blockMapUrl must be text"},
        BrokenCase{"blockMapDigestShort", "/apps/0/platforms/macos/blockMapSha256", Json("abc123"),
                   "apps[0].platforms.macos.blockMapSha256 must be a SHA-256 digest of 64 hexadecimal digits"},
        BrokenCase{"upcomingObject", "/upcoming", Json::object(), "upcoming must be an array"},
        BrokenCase{"upcomingNoEta", "/upcoming/0/etaLabel", std::nullopt, "upcoming[0].etaLabel is missing"},
        BrokenCase{"upcomingAccentNumber", "/upcoming/1/accentColor", Json(0x0A0A08), "upcoming[1].accentColor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Catalog, TopLevelMustBeAnObject) {
    EXPECT_THROW(Catalog::fromJsonText("[]"), json::JsonError);
    EXPECT_THROW(Catalog::fromJsonText("{}"), json::JsonError);
    EXPECT_THROW(Catalog::fromJsonText(""), json::JsonError);
}

class CountingNotifier : public StateNotifier<int> {
public:
    CountingNotifier() : StateNotifier(0) {}
};

TEST(Catalog, EqualTextGivesEqualValuesThatFindTheSameFamilyMember) {
    const std::string text = fixtureDocument().dump();
    const Catalog a = Catalog::fromJsonText(text);
    const Catalog b = Catalog::fromJsonText(text);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.apps[0].hash(), b.apps[0].hash());
    EXPECT_NE(a.apps[0].hash(), a.apps[1].hash());

    int created = 0;
    const StateNotifierFamily<CountingNotifier, AppEntry> perApp("perApp", [&](Ref&, const AppEntry&) {
        ++created;
        return std::make_shared<CountingNotifier>();
    });
    ProviderContainer c;
    auto s1 = c.listen(perApp(a.apps[0]), [](const int&) {});
    auto s2 = c.listen(perApp(b.apps[0]), [](const int&) {});
    EXPECT_EQ(created, 1);
    auto s3 = c.listen(perApp(a.apps[1]), [](const int&) {});
    EXPECT_EQ(created, 2);
}

}  // namespace
