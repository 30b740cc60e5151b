/*
 * Exercises updates that fetch only the changed parts of a file. The block map tests come first: a
 * map of the new file's blocks is built, findBlocks looks for those blocks in the old file, and
 * planDelta turns the result into copies and ranges to fetch. The fixtures then put an old Writer
 * on disk, publish a newer one and run the update through the install controller or the download
 * manager alone. Random bytes come from fixed seeds, so offsets and range counts repeat from run
 * to run. Where a delta fails, a full download must still give the right file; after a cancel none
 * may start.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstring>
#include <random>


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "core/common/log.h"
#include "core/download/block_map.h"
#include "core/download/download_manager.h"
#include "core/installer/install_controller.h"
#include "core/platform/install_paths.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "support/http_server.h"
#include "support/static_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// The same seed gives the same bytes on every platform, since the standard fixes this generator's
// output. Use a new seed for data that must not match other data: an equal seed repeats the same
// bytes from the start.
QByteArray randomBytes(qsizetype size, uint64_t seed) {
    std::mt19937_64 random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(random() >> 56);
    return out;
}

// The new file as the plan builds it: copies from the old file (zeros past
// its end), the rest taken from the new file as a server would send it.
QByteArray assemble(const std::vector<DeltaSegment>& plan, const QByteArray& oldBytes, const QByteArray& newBytes,
                    int64_t& fetched) {
    QByteArray out;
    // Set here, not added to the caller's value, so one variable can serve several plans.
    fetched = 0;
    for (const DeltaSegment& s : plan) {
        // The segments must cover the new file in order, so each has to start exactly where the
        // output ends so far.
        EXPECT_EQ(s.offset, out.size()) << "the plan has a gap or an overlap";
        if (s.fetched()) {
            out += newBytes.mid(s.offset, s.length);
            fetched += s.length;
            continue;
        }
        // mid() returns fewer bytes when the range passes the end, and the next line fills the
        // rest with zeros. A 1024-byte copy from the start of a 500-byte file gives 500 bytes and
        // 524 zeros.
        QByteArray copied = oldBytes.mid(s.source, s.length);
        copied.append(QByteArray(s.length - copied.size(), '\0'));
        out += copied;
    }
    return out;
}

// 10,000 bytes in blocks of 1024 make nine full blocks, 9216 bytes, and a last one of 784. That
// short block is still summed and hashed with a block size of 1024.
TEST(BlockMapTest, AMapReadsBackAsWrittenAndSumsItsBlocks) {
    QTemporaryDir dir;
    const QByteArray bytes = randomBytes(10'000, 1);
    test::writeFile(dir.filePath("a.bin"), bytes);
    const BlockMap map = BlockMap::ofFile(dir.filePath("a.bin"), 1024);
    ASSERT_EQ(map.blocks.size(), 10u);
    EXPECT_EQ(map.fileSize, 10'000);
    EXPECT_EQ(map.blockLength(9), 10'000 - 9 * 1024);
    for (size_t i = 0; i < map.blocks.size(); ++i) {
        const QByteArray block = bytes.mid(static_cast<qsizetype>(i) * 1024, 1024);
        EXPECT_EQ(map.blocks[i].weak, rollingSum(block, 1024)) << i;
        EXPECT_EQ(map.blocks[i].strong, strongHash(block, 1024)) << i;
    }
    EXPECT_EQ(BlockMap::decode(map.encode()), map);
    EXPECT_EQ(map.encode().size(), BlockMap::kHeaderBytes + 10 * BlockMap::kEntryBytes + BlockMap::kTrailerBytes);

    // The command's file is the same map, beside the artefact.
    EXPECT_EQ(writeBlockMapFile(dir.filePath("a.bin")), dir.filePath("a.bin.blockmap"));
    EXPECT_EQ(BlockMap::decode(test::readFile(dir.filePath("a.bin.blockmap"))), BlockMap::ofFile(dir.filePath("a.bin")));

    // The block size grows with the square root of the file size: 8192 squared is 64 MiB and 32768
    // squared is 1 GiB. 4096 is the floor, which the empty file and the 10,000-byte file both get.
    EXPECT_EQ(BlockMap::blockSizeFor(0), 4096u);
    EXPECT_EQ(BlockMap::blockSizeFor(64ll << 20), 8192u);
    EXPECT_EQ(BlockMap::blockSizeFor(1ll << 30), 32768u);
    EXPECT_EQ(BlockMap::ofFile(dir.filePath("a.bin")).blockSize, 4096u);
}

// For each pair of files the plan must rebuild the new one exactly and fetch no more than the row
// allows. The blocks are cut from the new file on a fixed grid, but in the old file they may start
// at any byte, so an insertion spoils only the blocks it touches.
TEST(BlockMapTest, TheMatcherFindsOldBlocksWhereverTheyMoved) {
    QTemporaryDir dir;
    constexpr uint32_t kBlock = 1024;
    const QByteArray old = randomBytes(64 * 1024 + 300, 2);
    // Overwrites n bytes without moving what follows, so the blocks after the change keep their
    // offsets.
    const auto replaced = [&](qsizetype at, qsizetype n) {
        QByteArray b = old;
        b.replace(at, n, randomBytes(n, 3));
        return b;
    };
    struct Case {
        const char* name;
        QByteArray oldBytes;
        QByteArray newBytes;
        // An upper bound, not the exact count. A change spoils whole blocks, so up to one block is
        // added for each edge: 3000 bytes replaced at 5000 touch blocks 4 to 7, which is 4096
        // bytes, under the allowed 5048.
        int64_t mostFetched;
    };
    // In the last row the final block is 100 bytes of x and then nothing. It can still be copied,
    // because a window starting 100 bytes before the old file's end reads zeros after them, just
    // as the short block is padded. The truncated row differs: there the old file goes on with
    // other bytes, so its last 187 bytes are fetched.
    const Case cases[] = {
        {"unchanged", old, old, 0},
        {"blocks replaced", old, replaced(5000, 3000), 3000 + 2 * kBlock},
        {"bytes inserted at the start", old, randomBytes(777, 4) + old, 777 + kBlock},
        {"bytes inserted in the middle", old, old.left(30'000) + randomBytes(1500, 5) + old.mid(30'000),
         1500 + 2 * kBlock},
        {"bytes removed from the middle", old, old.left(20'000) + old.mid(26'000), 2 * kBlock},
        {"truncated", old, old.left(40'123), kBlock},
        {"grown", old, old + randomBytes(5000, 6), 5000 + kBlock},
        {"a new file that is empty", old, QByteArray(), 0},
        {"an old file that is empty", QByteArray(), randomBytes(3000, 7), 3000},
        {"an old file shorter than a block", old.left(500), old.left(500) + randomBytes(2000, 8), 2000 + kBlock},
        {"blocks that repeat", QByteArray(8 * kBlock, 'x'), QByteArray(8 * kBlock, 'x') + QByteArray(100, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.filePath("old"), c.oldBytes);
        test::writeFile(dir.filePath("new"), c.newBytes);
        const BlockMap map = BlockMap::ofFile(dir.filePath("new"), kBlock);
        const std::vector<int64_t> found = findBlocks(map, dir.filePath("old"));
        // One entry per block of the map: an offset in the old file, or -1 where the block wasn't
        // found.
        ASSERT_EQ(found.size(), map.blocks.size());
        const std::vector<DeltaSegment> plan = planDelta(map, found);
        int64_t fetched = 0;
        EXPECT_EQ(assemble(plan, c.oldBytes, c.newBytes, fetched), c.newBytes);
        EXPECT_LE(fetched, c.mostFetched);
        // Neighbouring copies must be merged into one segment, or an unchanged file would come out
        // as one copy per block.
        if (c.oldBytes == c.newBytes) EXPECT_EQ(plan.size(), 1u) << "an unchanged file is one copy";
    }
}

TEST(BlockMapTest, AMapThatBreaksARuleIsRejected) {
    QTemporaryDir dir;
    test::writeFile(dir.filePath("a.bin"), randomBytes(5000, 9));
    const QByteArray good = BlockMap::ofFile(dir.filePath("a.bin"), 1024).encode();
    // Overwrites as many bytes as it is given, so a patched map keeps its length and differs from
    // the good one only in that field.
    const auto patched = [&](int at, QByteArray bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // The size and the block count agree, 100 blocks of 1024, so the shared rolling sum is the
    // only thing wrong with this map.
    BlockMap crowded;  // many different blocks under one rolling sum
    crowded.blockSize = 1024;
    crowded.fileSize = 100 * 1024;
    for (int i = 0; i < 100; ++i) {
        BlockMap::Block b;
        b.strong[0] = static_cast<unsigned char>(i);
        crowded.blocks.push_back(b);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The byte strings need an explicit length, because they contain zero bytes that would
    // otherwise end them early. Numbers are stored low byte first: 00 40 is 16384, which would
    // need 16 blocks, while the map of 5000 bytes has 5.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"cut short", good.chopped(1)},
        {"one byte more", good + 'x'},
        {"another format", patched(0, "NOTAMAP!")},
        {"a later version", patched(8, QByteArray("\x02\0\0\0", 4))},
        {"blocks too small", patched(12, QByteArray("\x00\x02\0\0", 4))},
        {"a file size its blocks do not fit", patched(16, QByteArray("\x00\x40\0\0\0\0\0\0", 8))},
        {"a file size past every bound", patched(16, QByteArray("\xff\xff\xff\xff\xff\xff\xff\x7f", 8))},
        {"another hash length", patched(24, QByteArray("\x20\0\0\0", 4))},
        {"a damaged block", patched(BlockMap::kHeaderBytes + 5, "\x01")},
        {"many blocks under one sum", crowded.encode()},
    };
    // The untouched map has to decode, or the rejections below would prove nothing about the
    // changes.
    EXPECT_NO_THROW(BlockMap::decode(good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(BlockMap::decode(c.bytes), BlockMapError);
    }
}

// Maps made to cost the scan: weak sums that windows of the installed file
// share while their strong hashes differ. Each window that fails is hashed
// once, and no scan hashes more than a few times the file.
TEST(BlockMapTest, AMapMadeToCostHashingIsMatchedOnABudget) {
    // Both maps follow the format's rules but are built so that the cheap rolling sum matches
    // while the strong hash doesn't. The zero row must finish by remembering the window that
    // failed; the pattern row has too many different windows for that and must run out of budget.
    QTemporaryDir dir;
    struct Case {
        const char* name;
        uint32_t blockSize;
        QByteArray installed;
        // The windows whose weak sums the map's blocks take, with other strong hashes.
        std::vector<QByteArray> windows;
        bool refused;  // the budget ran out
    };
    // A run of zeros at the end (windows past the end read zeros too):
    // every slide through it is the same window.
    const QByteArray zeroTail = randomBytes(256 * 1024, 20) + QByteArray(512 * 1024, '\0');
    // A pattern repeated: more distinct windows than are remembered as failed.
    const QByteArray pattern = randomBytes(8192, 21);
    // 128 copies of the 8192-byte pattern make exactly 1 MiB.
    QByteArray repeated;
    while (repeated.size() < (1 << 20)) repeated += pattern;
    std::vector<QByteArray> rotations;
    // One window for each starting byte in the pattern. Since the file repeats, any full window in
    // it equals one of these 8192, so the rolling sum matches at each step.
    for (qsizetype i = 0; i < pattern.size(); ++i) rotations.push_back(repeated.mid(i, 1024));
    const Case cases[] = {
        {"a zero window over a run of zeros", 64 * 1024, zeroTail, {QByteArray(64 * 1024, '\0')}, false},
        {"every window of a repeating pattern", 1024, repeated, rotations, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.filePath("installed"), c.installed);
        BlockMap map;
        map.blockSize = c.blockSize;
        // Two more blocks than windows; they keep the default rolling sum. The zero row thus has 3
        // blocks of 64 KiB, the pattern row 8194 of 1 KiB.
        map.fileSize = static_cast<int64_t>(c.windows.size() + 2) * c.blockSize;
        for (size_t i = 0; i < c.windows.size() + 2; ++i) {
            BlockMap::Block b;
            if (i < c.windows.size()) b.weak = rollingSum(c.windows[i], c.blockSize);
            // Random bytes in place of the window's real hash, with a different seed per block, so
            // a matching sum never leads to a matching block.
            const QByteArray strong = randomBytes(BlockMap::kStrongBytes, 100 + i);
            std::memcpy(b.strong.data(), strong.constData(), BlockMap::kStrongBytes);
            map.blocks.push_back(b);
        }
        ASSERT_EQ(BlockMap::decode(map.encode()), map) << "a map a server could send";
        ScanStats stats;
        std::vector<int64_t> found;
        // The counters are passed by pointer so that they can be read after the exception too; the
        // budget check below applies to both rows.
        if (c.refused) {
            EXPECT_THROW(findBlocks(map, dir.filePath("installed"), nullptr, &stats), BlockMapError);
        } else {
            found = findBlocks(map, dir.filePath("installed"), nullptr, &stats);
            // Nothing may be reported as found, because no strong hash belongs to a window of the
            // file.
            EXPECT_EQ(found, std::vector<int64_t>(map.blocks.size(), -1));
            // The run of 512 KiB holds 458,753 full windows of 64 KiB zeros. Two blocks' worth of
            // hashing is allowed for them all, so a failed window must not be hashed again at the
            // next byte.
            EXPECT_LE(stats.hashedBytes, 2 * c.blockSize) << "the zero window was hashed again";
        }
        EXPECT_GT(stats.hashedBytes, 0);
        EXPECT_LE(stats.hashedBytes, kScanHashPasses * (c.installed.size() + c.blockSize));
    }
}

// An installed version of Writer and a newer release of it on a static server.
class DeltaUpdateTest : public ::testing::Test {
protected:
    // The members are declared further down but are ready by now, since they are built before the
    // constructor body runs. Both files start as the same 2 MiB, and the new one ends up 5100
    // bytes longer.
    DeltaUpdateTest() {
        // A program that starts and ends well, whatever data follows it.
        oldBytes = randomBytes(2 << 20, 10).replace(0, 10, "#!/bin/sh\n").replace(10, 7, "exit 0\n");
        // Bytes inserted, bytes replaced, bytes appended: three ranges to fetch.
        newBytes = oldBytes.left(700'000) + randomBytes(5000, 11) + oldBytes.mid(700'000);
        // This offset counts in the new file. The 5000 bytes inserted before it have shifted
        // everything, so the place corresponds to 1,495,000 in the old file.
        newBytes.replace(1'500'000, 3000, randomBytes(3000, 12));
        newBytes += randomBytes(100, 13);
        QDir().mkpath(QFileInfo(installedPath()).absolutePath());
        test::writeFile(installedPath(), oldBytes);
    }

    // Without a map argument the published map is made from the artefact itself. A row that passes
    // bytes gets exactly those published in its place, damaged or not.
    void publish(test::StaticServer& server, const QByteArray& map = {}) {
        test::writeFile(server.root() + "/Writer-1.4.0.AppImage", newBytes);
        if (map.isNull()) writeBlockMapFile(server.root() + "/Writer-1.4.0.AppImage");
        else test::writeFile(server.root() + "/Writer-1.4.0.AppImage.blockmap", map);
    }

    // Describes release 1.4.0 as the catalog would. The size and digest come from newBytes at the
    // time of the call, so a test that changes newBytes must do it before calling this and
    // publish().
    AppEntry app(const test::StaticServer& server, std::optional<QString> mapSha256 = std::nullopt) const {
        PlatformRelease r;
        r.version = "1.4.0";
        r.sizeBytes = newBytes.size();
        // Signed addresses: the query is for the server alone.
        r.downloadUrl = server.url("/Writer-1.4.0.AppImage?sig=SECRET");
        r.blockMapUrl = server.url("/Writer-1.4.0.AppImage.blockmap?sig=SECRET");
        r.blockMapSha256 = std::move(mapSha256);
        r.sha256 = test::sha256Hex(newBytes.toStdString());
        r.installerKind = InstallerKind::appimage;
        // With the temporary home in place this is the file that installedPath() names, so the
        // update replaces what the constructor wrote.
        r.installedAppPath = "~/.local/share/ostrel/apps/Writer.AppImage";
        r.launchExecutable = r.installedAppPath;
        AppEntry a;
        a.id = "writer";
        a.name = "Writer";
        a.platforms.append({"linux", r});
        return a;
    }

    // Updates from the recorded 1.3.0 through the real controller; its states.
    std::vector<InstallState> update(const AppEntry& a) {
        const QString base = downloads.path();
        DownloadFolders folders{[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                [base] { return base; }};
        auto preferences = std::make_shared<InMemoryPreferenceStore>();
        auto store = std::make_shared<InstalledAppsStore>(preferences);
        // Records 1.3.0 together with the state of the file on disk, so the installed file must
        // already be in its final form when update() is called.
        test::await(store->markInstalled("writer", "1.3.0", test::fileRecordOf(installedPath())));
        ProviderContainer container({currentOsProvider.overrideWithValue(OsFamily::linux),
                                     installedAppsStoreProvider.overrideWithValue(store),
                                     downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders))});
        std::vector<InstallState> states;
        // The subscription has to live until the install is over to collect its states. The vector
        // is declared before it and so is destroyed after it.
        auto subscription = container.listen(
            installControllerProvider(a), [&](const InstallState& s) { states.push_back(s); }, true);
        InstallController& controller = container.notifier(installControllerProvider(a));
        // The controller first has to find the recorded version and see that a newer one exists;
        // starting sooner would not be an update from 1.3.0.
        EXPECT_TRUE(test::runUntil([&] { return std::holds_alternative<InstallIdle>(controller.state()) &&
                                                std::get<InstallIdle>(controller.state()).updateAvailable; }));
        test::await(controller.startInstall(), 30s);
        InstallIdle updated{true, "1.4.0", false};
        updated.previousVersion = "1.3.0";  // the replaced version is kept for a rollback
        EXPECT_EQ(controller.state(), InstallState(updated)) << toString(controller.state()).toStdString();
        EXPECT_EQ(store->readAll().find("writer")->version, "1.4.0");
        return states;
    }

    QString installedPath() const { return home.path() + "/.local/share/ostrel/apps/Writer.AppImage"; }
    // Files left by an unfinished download have names that start with a dot. Without QDir::Hidden
    // the list would leave them out and the checks for an empty result would pass regardless.
    QStringList leftovers() const {
        return QDir(downloads.filePath("OstrelCentre/downloads"))
            .entryList({".*.part", ".*.verified"}, QDir::Files | QDir::Hidden);
    }

    test::TempHome home;
    QTemporaryDir downloads;
    QByteArray oldBytes, newBytes;
};

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test itself.
#define REQUIRE_NGINX(server)                                                                   \
    if (test::StaticServer::program().isEmpty()) GTEST_SKIP() << "nginx is not installed"; \
    ASSERT_TRUE((server).running()) << (server).problem().toStdString()

// Follows the intended path from end to end: the map is fetched, the three changed ranges go out
// in one request, and the file built from them replaces the old version.
TEST_F(DeltaUpdateTest, AnUpdateFetchesOnlyTheChangedRangesFromAStaticServer) {
    test::StaticServer server;
    REQUIRE_NGINX(server);
    publish(server);
    LogCapture log;
    const std::vector<InstallState> states = update(app(server));

    EXPECT_EQ(test::readFile(installedPath()), newBytes);
    int64_t artefactBytes = 0;
    bool severalInOne = false, mapFetched = false;
    for (const auto& r : server.requests()) {
        if (r.path.endsWith(".blockmap")) {
            mapFetched = r.status == 200;
            continue;
        }
        // A 200 here would mean that the server sent the whole artefact, even if the finished file
        // were right.
        EXPECT_EQ(r.status, 206) << "only ranges of the artefact: " << r.range.toStdString();
        EXPECT_FALSE(r.range.isEmpty());
        severalInOne = severalInOne || r.range.contains(',');
        artefactBytes += r.bytes;
    }
    EXPECT_TRUE(mapFetched);
    EXPECT_TRUE(severalInOne) << "the three ranges went in one multipart request";
    // 8100 changed bytes, each change rounded out to whole 4 KiB blocks, and the parts' headers.
    EXPECT_GT(artefactBytes, 8100);
    // Three changes have two edges each, and each edge can add up to one 4096-byte block, hence
    // six. The limit comes to 33,676 bytes, against a release of more than 2 MB.
    EXPECT_LT(artefactBytes, 8100 + 6 * 4096 + 1000);

    // Progress counts what is fetched against the release's size.
    int64_t mostReported = 0;
    for (const InstallState& s : states) {
        if (const auto* d = std::get_if<InstallDownloading>(&s)) {
            // The total stays the size of the whole release even though far less is fetched, so
            // received is not expected to reach it.
            EXPECT_EQ(d->progress.total, newBytes.size());
            mostReported = std::max(mostReported, d->progress.received);
        }
    }
    EXPECT_GT(mostReported, 8100);
    EXPECT_LT(mostReported, 8100 + 6 * 4096 + 2000);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    EXPECT_TRUE(log.lines().join('\n').contains("built from the installed version")) << log.lines().join('\n').toStdString();
}

TEST_F(DeltaUpdateTest, WhateverStopsTheDeltaEndsInACorrectFullDownload) {
    // Each row breaks one step of the delta, and the outcome must not change: the new version is
    // installed from a full download and the log names the reason.
    if (test::StaticServer::program().isEmpty()) GTEST_SKIP() << "nginx is not installed";
    // A map of a file that differs from the release where the old file
    // has blocks: the file built from it fails the digest.
    QByteArray lookalike = newBytes;
    // Puts the old bytes back where the new file has its replaced 3000. They are read 5000 lower
    // because of the earlier insertion. The map made from this claims that the old file has those
    // blocks, so they are copied, and the result differs from the release there until the digest
    // check rejects it.
    lookalike.replace(1'500'000, 3000, oldBytes.mid(1'500'000 - 5000, 3000));
    QTemporaryDir scratch;
    test::writeFile(scratch.filePath("lookalike"), lookalike);
    const QByteArray lookalikeMap = BlockMap::ofFile(scratch.filePath("lookalike")).encode();
    struct Case {
        const char* name;
        QString directives;
        QByteArray map;  // null: the release's own
        bool publishMap = true;
        const char* logged;
        std::optional<QString> mapSha256 = std::nullopt;  // as the catalog names it
    };
    const Case cases[] = {
        {"a server without ranges", "max_ranges 0;", {}, true, "the server sends whole files"},
        {"a server with one range per answer at most", "max_ranges 1;", {}, true, "the server sends whole files"},
        {"no map", {}, {}, false, "no block map: HTTP 404 from http://127.0.0.1"},
        {"a damaged map", {}, QByteArray(5000, 'x'), true, "block map rejected"},
        {"a map that does not fit the file", {}, lookalikeMap, true, "does not match its digest"},
        {"a map other than the one the catalog names", {}, {}, true, "not the one the catalog names",
         test::sha256Hex(lookalikeMap.toStdString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before has already updated this file, so the old version is put back to give the
        // next one something to build from.
        test::writeFile(installedPath(), oldBytes);
        test::StaticServer server(c.directives);
        ASSERT_TRUE(server.running()) << server.problem().toStdString();
        publish(server, c.map);
        // publish() always writes a map, so the row without one has to delete it again.
        if (!c.publishMap) QFile::remove(server.root() + "/Writer-1.4.0.AppImage.blockmap");
        LogCapture log;
        update(app(server, c.mapSha256));
        EXPECT_EQ(test::readFile(installedPath()), newBytes);
        EXPECT_TRUE(log.lines().join('\n').contains(c.logged)) << log.lines().join('\n').toStdString();
        // The signed query must not reach the log on any of these paths, including the lines that
        // quote an address.
        EXPECT_FALSE(log.lines().join('\n').contains("SECRET")) << log.lines().join('\n').toStdString();
        const auto requests = server.requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
            // No Range header, status 200 and the full length together identify the fallback; a
            // range answer would fail the first two.
            return r.range.isEmpty() && r.status == 200 && r.bytes == newBytes.size();
        })) << "the whole file was fetched";
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(DeltaUpdateTest, CancellingAnUpdateFromBlocksLeavesNothingAndTheOldVersion) {
    // The limit stretches the transfer so that the cancel can hit it halfway. About 2 MB at 64 KiB
    // per second takes some 30 seconds.
    test::StaticServer server("limit_rate 64k;");
    REQUIRE_NGINX(server);
    // Most of the file changed: ranges that take a while at this rate.
    newBytes = randomBytes(newBytes.size(), 14);
    // Keeps the first 100,000 bytes equal, so there are still blocks to copy and the update really
    // starts as a delta.
    newBytes.replace(0, 100'000, oldBytes.left(100'000));
    publish(server);
    const int64_t mapSize = QFileInfo(server.root() + "/Writer-1.4.0.AppImage.blockmap").size();

    const QString base = downloads.path();
    DownloadFolders folders{[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                            [base] { return base; }};
    auto store = std::make_shared<InstalledAppsStore>(std::make_shared<InMemoryPreferenceStore>());
    test::await(store->markInstalled("writer", "1.3.0", test::fileRecordOf(installedPath())));
    // Built by hand because update() expects a finished install, while this run has to be stopped
    // in the middle.
    ProviderContainer container({currentOsProvider.overrideWithValue(OsFamily::linux),
                                 installedAppsStoreProvider.overrideWithValue(store),
                                 downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders))});
    const AppEntry a = app(server);
    auto subscription = container.listen(installControllerProvider(a), [](const InstallState&) {}, true);
    InstallController& controller = container.notifier(installControllerProvider(a));
    ASSERT_TRUE(test::runUntil([&] { return std::holds_alternative<InstallIdle>(controller.state()); }));
    auto run = controller.startInstall();
    ASSERT_TRUE(test::runUntil([&] {
        const auto* d = std::get_if<InstallDownloading>(&controller.state());
        // More than the map's own size must have arrived, so the cancel falls while the ranges are
        // being fetched and not before.
        return d && d->progress.received > mapSize + 5000;
    }, 10s));
    controller.cancel();
    // Awaiting the stopped run lets it clean up first; the state, the file and the leftovers are
    // only settled after that.
    test::await(std::move(run));
    EXPECT_EQ(controller.state(), InstallState(InstallFailure{"Завантаження скасоване."}));
    EXPECT_EQ(test::readFile(installedPath()), oldBytes);
    EXPECT_EQ(store->readAll().find("writer")->version, "1.3.0");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    const auto requests = server.requests();
    // A cancel must not be taken for a failed delta: the only requests allowed without a range are
    // those for the map.
    for (const auto& r : requests) EXPECT_FALSE(r.range.isEmpty() && !r.path.endsWith(".blockmap")) << "no full download after a cancel";
}

// A server that answers any list of ranges with the first one alone, as a
// single part (a plain HTTP/1.1 responder on the test's event loop).
class FirstRangeServer {
public:
    FirstRangeServer(QByteArray file, QByteArray map) : file_(std::move(file)), map_(std::move(map)) {
        // Port 0 lets the system pick a free port, which url() then reads from the server.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(*socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    QStringList ranges;  // of the requests for the file

private:
    // Answers one request once its headers are complete. The map is sent whole; for the file only
    // the first range is served, whatever the list holds.
    void answer(QTcpSocket& socket) {
        QByteArray& request = pending_[&socket];
        request += socket.readAll();
        // The headers can arrive in several pieces. The text so far stays in pending_ until the
        // blank line comes, and the next readyRead goes on from there.
        if (!request.contains("\r\n\r\n")) return;
        const QByteArray path = request.split(' ').value(1);
        QByteArray range;
        for (const QByteArray& line : request.split('\n'))
            if (line.toLower().startsWith("range:")) range = line.mid(6).trimmed();
        // request refers to the entry removed here, so the path and range are copied out before.
        // Removing it also lets a kept connection start its next request empty.
        pending_.remove(&socket);
        QByteArray head, body;
        if (path.endsWith(".blockmap")) {
            head = "HTTP/1.1 200 OK\r\n";
            body = map_;
        } else {
            ranges << QString::fromLatin1(range);
            // Both "range:" and "bytes=" are six characters long, hence the two calls of mid(6).
            // From "bytes=10-99,200-299" this leaves "10-99", and the body is the 90 bytes from
            // offset 10, as both ends are included.
            const QByteArray first = range.mid(6).split(',').value(0);
            const qint64 from = first.split('-').value(0).toLongLong(), to = first.split('-').value(1).toLongLong();
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + first + "/" +
                   QByteArray::number(file_.size()) + "\r\n";
            body = file_.mid(from, to - from + 1);
        }
        // The length tells the client where the body ends, so the connection can stay open for the
        // next request.
        socket.write(head + "Content-Type: application/octet-stream\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer server_;
    QByteArray file_, map_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

// After one answer that holds less than was asked for, the manager has to keep the part it got and
// ask for the other two singly, without falling back to a full download.
TEST_F(DeltaUpdateTest, AServerThatSendsOnlyTheFirstOfSeveralRangesIsAskedForOneAtATime) {
    QTemporaryDir scratch;
    test::writeFile(scratch.filePath("new"), newBytes);
    FirstRangeServer server(newBytes, BlockMap::ofFile(scratch.filePath("new")).encode());

    const QString base = downloads.path();
    DownloadManager manager({[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                             [base] { return base; }});
    LogCapture log;
    const auto verified = test::await(manager.downloadVerified(
        {server.url("/Writer-1.4.0.AppImage"), "Writer-1.4.0.AppImage", test::sha256Hex(newBytes.toStdString()),
         newBytes.size(), {}, DeltaSource{installedPath(), server.url("/Writer-1.4.0.AppImage.blockmap")}},
        std::make_shared<CancelToken>(), [](const DownloadProgress&) {}));
    EXPECT_EQ(test::readFile(verified->path()), newBytes);
    EXPECT_TRUE(log.lines().join('\n').contains("built from the installed version")) << log.lines().join('\n').toStdString();
    // One request for all three ranges, which yields the first, and one for each of the remaining
    // two.
    ASSERT_EQ(server.ranges.size(), 3) << server.ranges.join(' ').toStdString();
    EXPECT_TRUE(server.ranges[0].contains(',')) << "first all three in one request";
    EXPECT_FALSE(server.ranges[1].contains(','));
    EXPECT_FALSE(server.ranges[2].contains(','));
}

// The first range of a Range header ("bytes=10-99,200-299": 10 and 99).
std::pair<qint64, qint64> firstRange(const std::string& header) {
    const QByteArray first = QByteArray::fromStdString(header).mid(6).split(',').value(0);
    return {first.split('-').value(0).toLongLong(), first.split('-').value(1).toLongLong()};
}

// Hostile answers, one kind of request at a time, from a server that answers
// everything else as it should: each ends within its budget, the update falls
// back to the full download where it must, and no log line quotes the signed
// query of either address.
class DeltaBudgetTest : public DeltaUpdateTest {
protected:
    using Server = test::HttpServer;
    using Answer = std::function<void(Server&, const httplib::Request&, httplib::Response&)>;

    // The base constructor has already installed oldBytes, and only the release is replaced here.
    // The 3000 bytes at 1,000,000 lie inside one 4096-byte block, 999,424 to 1,003,519, so a
    // single range is requested.
    DeltaBudgetTest() {
        // One change: one range to fetch, one part in the answer.
        newBytes = oldBytes;
        newBytes.replace(1'000'000, 3000, randomBytes(3000, 30));
        test::writeFile(scratch.filePath("new"), newBytes);
        map = BlockMap::ofFile(scratch.filePath("new")).encode();
    }

    QTemporaryDir scratch;
    QByteArray map;
};

// The download manager is used directly, without the install controller. Each row replaces the
// answer to the map request or to the range requests and names the log line that must result. The
// finished file has to be right in each of them.
TEST_F(DeltaBudgetTest, EveryKindOfRequestEndsWithinItsBudget) {
    const QByteArray fileBytes = newBytes;
    struct Case {
        const char* name;
        Answer map;     // null: the release's map
        Answer ranges;  // null: the ranges asked for
        QByteArray installed;  // null: the older version
        std::optional<QString> mapSha256;
        bool fromBlocks;  // else the whole file was fetched in the end
        const char* logged;
    };
    const auto zeroWindowMap = [&] {
        // 1 MiB blocks, the first under the sum of a 1 MiB window of zeros.
        BlockMap hostile;
        hostile.blockSize = 1 << 20;
        hostile.fileSize = fileBytes.size();
        // A 2 MiB file gives two blocks of 1 MiB.
        for (int64_t at = 0; at < hostile.fileSize; at += hostile.blockSize) hostile.blocks.push_back({});
        hostile.blocks[0].weak = rollingSum(QByteArray(1 << 20, '\0'), 1 << 20);
        // These hashes are made up and differ from each other, so a window of zeros passes the sum
        // but never the hash, and no block is found.
        for (size_t i = 0; i < hostile.blocks.size(); ++i)
            hostile.blocks[i].strong[0] = static_cast<unsigned char>(i + 1);
        return hostile.encode();
    }();
    const Case cases[] = {
        {"multipart parts, the closing boundary, then bytes without end", {},
         [&](Server& s, const httplib::Request& req, httplib::Response& res) {
             const auto [from, to] = firstRange(req.get_header_value("Range"));
             // A correct multipart answer for the requested range, closing boundary included. Only
             // what follows it is wrong, so a client that keeps reading after the boundary would
             // never finish.
             const std::string parts =
                 "\r\n--B0UND\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                 std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(fileBytes.size()) +
                 "\r\n\r\n" + fileBytes.mid(from, to - from + 1).toStdString() + "\r\n--B0UND--\r\n";
             s.endless(206, "multipart/byteranges; boundary=B0UND", parts)(req, res);
         },
         {}, std::nullopt, false, "an answer that goes on past"},
        {"a range that trickles", {},
         [&](Server& s, const httplib::Request& req, httplib::Response& res) {
             const auto [from, to] = firstRange(req.get_header_value("Range"));
             // The trickle is set up first and the header added to the same response afterwards. A
             // single-part 206 needs Content-Range to say which bytes it carries.
             s.trickle(206, "application/octet-stream")(req, res);
             res.set_header("Content-Range",
                            QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(fileBytes.size()).toStdString());
         },
         {}, std::nullopt, false, "sends ranges too slowly"},
        {"a block map without end",
         [](Server& s, const httplib::Request& req, httplib::Response& res) {
             s.endless(200, "application/octet-stream")(req, res);
         },
         {}, {}, std::nullopt, false, "larger than any map"},
        {"a block map that trickles",
         [](Server& s, const httplib::Request& req, httplib::Response& res) {
             s.trickle(200, "application/octet-stream")(req, res);
         },
         {}, {}, std::nullopt, false, "comes too slowly"},
        {"a missing block map",
         [](Server&, const httplib::Request&, httplib::Response& res) {
             res.status = 404;
             res.set_content("no such map", "text/plain");
         },
         {}, {}, std::nullopt, false, "no block map: HTTP 404 from http://127.0.0.1"},
        {"a block map the catalog does not name", {}, {}, {}, QString(64, 'a'), false, "not the one the catalog names"},
        {"the block map the catalog names", {}, {}, {}, test::sha256Hex(map.toStdString()).toUpper(), true,
         "built from the installed version"},
        // Nothing of the installed file matches: every byte is fetched, but
        // the run of zeros at its end costs one hash, not one per byte.
        {"a map whose first sum is that of a window of zeros",
         [&](Server&, const httplib::Request&, httplib::Response& res) {
             res.set_content(zeroWindowMap.toStdString(), "application/octet-stream");
         },
         {}, oldBytes.left(oldBytes.size() - (1 << 20)) + QByteArray(1 << 20, '\0'), std::nullopt, true,
         "built from the installed version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(installedPath(), c.installed.isNull() ? oldBytes : c.installed);
        Server server;
        // Atomic because the server's threads raise it while the test thread reads it.
        std::atomic<int> wholeFile = 0;
        server.get("/Writer-1.4.0.AppImage", [&](const httplib::Request& req, httplib::Response& res) {
            // A request without a Range header can only be the full download, so counting these
            // tells whether the update fell back.
            if (!req.has_header("Range")) {
                ++wholeFile;
                res.set_content(fileBytes.toStdString(), "application/octet-stream");
            } else if (c.ranges) {
                c.ranges(server, req, res);
            } else {
                res.set_content(fileBytes.toStdString(), "application/octet-stream");  // the server cuts the ranges
            }
        });
        server.get("/Writer-1.4.0.AppImage.blockmap", [&](const httplib::Request& req, httplib::Response& res) {
            if (c.map) c.map(server, req, res);
            else res.set_content(map.toStdString(), "application/octet-stream");
        });
        server.start();
        const QString base = downloads.path();
        DownloadManager manager({[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                 [base] { return base; }},
                                60s, RetryPolicy{}, {}, MinimumRate{1024, 2s});
        LogCapture log;
        const DeltaSource source{installedPath(), server.url("/Writer-1.4.0.AppImage.blockmap?sig=SECRET"),
                                 c.mapSha256};
        const auto verified = test::await(
            manager.downloadVerified({server.url("/Writer-1.4.0.AppImage?sig=SECRET"), "Writer-1.4.0.AppImage",
                                      test::sha256Hex(fileBytes.toStdString()), fileBytes.size(), {}, source},
                                     std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
            30s);
        EXPECT_EQ(test::readFile(verified->path()), fileBytes);
        const QString lines = log.lines().join('\n');
        EXPECT_TRUE(lines.contains(c.logged)) << lines.toStdString();
        EXPECT_FALSE(lines.contains("SECRET")) << lines.toStdString();
        // An update that worked from blocks never asks for the whole file, and one that fell back
        // asks exactly once, so a repeated full download fails as well.
        EXPECT_EQ(wholeFile.load(), c.fromBlocks ? 0 : 1);
        // What was sent before the hub stopped reading, with room for what
        // the sockets hold: far below the 8 GiB of an answer without end.
        EXPECT_LT(server.bytesSent(), 16u << 20) << server.bytesSent();
    }
}

}  // namespace
