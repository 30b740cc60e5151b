/*
 * Pins down how version strings are split and compared, and how the running system is named and
 * overridden. Build metadata goes first, from "+" on, then the pre-release after "-", and the rest
 * is compared number by number, with missing pieces as 0. Only on equal numbers does a pre-release
 * matter: it ranks below the plain release.
 */
#include <gtest/gtest.h>

#include "core/catalog/catalog.h"
#include "core/platform/os.h"
#include "core/updates/version.h"

using namespace ostrel;

namespace {

struct VersionCase {
    const char* candidate;
    const char* current;
    bool newer;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// VersionCase; failures then show both versions instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.candidate << "\" vs \"" << c.current << '"'; }

class IsNewerVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IsNewerVersion, Compares) {
    const auto& c = GetParam();
    EXPECT_EQ(isNewerVersion(QString::fromUtf8(c.candidate), QString::fromUtf8(c.current)), c.newer);
}

// Two pre-releases of the same numbers are never newer than each other, so beta.2 does not replace
// beta.1. "v2.0" reads as 0.0 because "v2" is no integer, "0x10" is 16, and twenty nines do not
// fit 64 bits and become 0.
INSTANTIATE_TEST_SUITE_P(
    Table, IsNewerVersion,
    ::testing::Values(
        VersionCase{"1.2.0", "1.1.9", true}, VersionCase{"1.10", "1.9", true}, VersionCase{"2.0", "1.99.99", true},
        VersionCase{"1.2", "1.2.0", false}, VersionCase{"1.2.0", "1.2", false},
        VersionCase{"1.2.0", "1.2.0-beta", true}, VersionCase{"1.2.0-beta", "1.2.0", false},
        VersionCase{"1.2.0-beta.2", "1.2.0-beta.1", false}, VersionCase{"1.2.0+7", "1.2.0+6", false},
        VersionCase{"1.0.0+build-7", "1.0.0-rc", true}, VersionCase{"1.0", "1.0-", true},
        VersionCase{"v2.0", "1.0", false}, VersionCase{"1.0.x", "1.0.0", false},
        VersionCase{"1.0.0+b-1", "1.0.0+b-2", false}, VersionCase{"1.1.9", "1.2.0", false},
        // Pieces read as integers: blanks, signs, hexadecimal; anything else is 0.
        VersionCase{" 2 .0", "1.0", true}, VersionCase{"0x10", "15", true}, VersionCase{"1.-1", "1.0", false},
        VersionCase{"+3", "2", false} /* "+" starts build metadata */, VersionCase{"99999999999999999999", "1", false}, VersionCase{"", "0", false},
        VersionCase{"1", "", true}, VersionCase{"1..2", "1.0.1", true}));

TEST(IsNewerVersion, NeverNewerThanItself) {
    for (const char* v : {"", "1", "1.0-", "1.2.0-beta", "+", "-", "x.y", "1.0+a-b", "0x", "١.٢"})
        EXPECT_FALSE(isNewerVersion(QString::fromUtf8(v), QString::fromUtf8(v))) << v;
}

// An empty pre-release differs from none: "1.0-" has one, "1.0+x-y" has not, since its hyphen
// belongs to the build metadata.
TEST(SplitVersion, PreReleaseAndBuildMetadata) {
    const auto parts = splitVersion(u"1.2.3-rc.1+build-5");
    EXPECT_EQ(parts.numbers, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(parts.preRelease, QString("rc.1"));
    EXPECT_EQ(splitVersion(u"1.0-").preRelease, QString(""));
    EXPECT_EQ(splitVersion(u"1.0+x-y").preRelease, std::nullopt);
    EXPECT_EQ(splitVersion(u"").numbers, std::vector<int64_t>{0});
}

TEST(OsDetector, LabelsAndCurrentFamily) {
    const OsDetector d;
    EXPECT_EQ(d.label(OsFamily::macos), "macOS");
    EXPECT_EQ(d.label(OsFamily::windows), "Windows");
    EXPECT_EQ(d.label(OsFamily::linux), "Linux");
    EXPECT_EQ(d.label(OsFamily::unknown), "Невідома ОС");
    EXPECT_EQ(d.label(OsFamily::unknown).toUpper(), "НЕВІДОМА ОС");
    EXPECT_EQ(osFamilyQualifiedName(OsFamily::macos), "OsFamily.macos");
#ifdef Q_OS_LINUX
    EXPECT_EQ(d.current(), OsFamily::linux);
#endif
}

TEST(OsDetector, OverridingTheDetectorChangesTheCurrentFamily) {
    struct MacDetector : OsDetector {
        OsFamily current() const override { return OsFamily::macos; }
    };
    // The current family is derived from the detector, so replacing the detector is enough to test
    // another system.
    ProviderContainer c({osDetectorProvider.overrideWithValue(std::make_shared<const MacDetector>())});
    EXPECT_EQ(c.read(currentOsProvider), OsFamily::macos);
}

}  // namespace
