/*
 * Fixes the exact texts and pictures that the formatting helpers and RoundedImage give. The first
 * half runs tables of input and expected text, with edge cases such as zero, ties, odd spaces and
 * malformed colours. The image half writes small one-colour pictures into a temporary folder and
 * loads them through CompletedImage, running the event loop until loading ends. The colour and
 * size of the result then tell which file was read and how it was scaled.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "core/catalog/catalog_repository.h"
#include "ui/format.h"
#include "ui/rounded_image.h"
#include "ui/variant_list_model.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

TEST(FormatBytes, Table) {
    // Each case is bytes, decimals, text. Units step by 1024 and stop at TB, so 1024 to the fifth
    // power reads 1024.0 TB. Zero and negative counts give a plain "0 B" without decimals. Exact
    // halves go up, not to the even digit: 2560 bytes are 2.5 KB and read "3 KB" with no decimals.
    const std::tuple<double, int, QString> cases[] = {
        {0, 1, "0 B"},         {-5, 1, "0 B"},          {1, 1, "1.0 B"},
        {1023, 1, "1023.0 B"}, {1024, 1, "1.0 KB"},     {1536, 1, "1.5 KB"},
        {1536, 0, "2 KB"},     {2560, 0, "3 KB"},       {5.0 * 1024 * 1024, 1, "5.0 MB"},
        {1024.0 * 1024 * 1024, 1, "1.0 GB"},            {1024.0 * 1024 * 1024 * 1024 * 1024, 1, "1024.0 TB"},
        {1126.4, 1, "1.1 KB"}, {1075.2, 1, "1.1 KB"} /* 1.05 KB: the binary value is just above the half */,
        {1024 * 1.25, 1, "1.3 KB"} /* an exact tie goes to the larger */,
    };
    for (const auto& [bytes, digits, text] : cases) EXPECT_EQ(formatBytes(bytes, digits), text) << bytes << "/" << digits;
}

TEST(FormatSpeed, Table) {
    // Zero and negative speeds give a dash, unlike formatBytes, which gives "0 B" for them.
    EXPECT_EQ(formatSpeed(0), "—");
    EXPECT_EQ(formatSpeed(-1), "—");
    EXPECT_EQ(formatSpeed(512), "512.0 B/s");
    EXPECT_EQ(formatSpeed(2.3 * 1024 * 1024), "2.3 MB/s");
}

TEST(ParseHex, Table) {
    // Six digits get an opaque alpha, eight are read as alpha, red, green, blue. One # is dropped
    // wherever it stands, so "B4#532A" passes and a second # fails. Short forms are not widened:
    // "#FFF" is the number 0xFFF, with alpha 0.
    const std::pair<QString, std::optional<quint32>> cases[] = {
        {"#B4532A", 0xFFB4532A},   {"B4532A", 0xFFB4532A},  {"80B4532A", 0x80B4532A}, {"#80B4532A", 0x80B4532A},
        {"B4#532A", 0xFFB4532A},   {"#FFF", 0x00000FFF},   {"#", std::nullopt},       {"", std::nullopt},
        {"accent", std::nullopt},  {"##B4532A", std::nullopt}, {"#GGGGGG", std::nullopt},
    };
    for (const auto& [text, argb] : cases) {
        const auto c = parseHex(text);
        // Fatal on purpose: the next line dereferences the result when a colour is expected.
        ASSERT_EQ(c.has_value(), argb.has_value()) << text.toStdString();
        if (argb) EXPECT_EQ(c->rgba(), *argb) << text.toStdString();
    }
}

TEST(Initials, Table) {
    // The first character of the first and of the last word, in upper case; words between are
    // skipped, one word gives one letter, none gives "?". A character is what a reader sees as
    // one: a letter keeps its combining accents and a joined emoji stays whole.
    const std::pair<QString, QString> cases[] = {
        {"олена", "О"},           {"  Олена   Коваль ", "ОК"}, {"Anna Maria Koval", "AK"},
        {"", "?"},                {"   ", "?"},                {"é̃lan bo", "É̃B"},
        {"👩‍💻 dev", "👩‍💻D"},
        // Words parted by spaces other than ASCII ones.
        {QStringLiteral("Олена\u00A0Коваль"), "ОК"},   {QStringLiteral("Олена\u2003Коваль"), "ОК"}, {QStringLiteral("Олена\u3000Коваль"), "ОК"},
        {QStringLiteral("Олена\u202FМарія\u205FКоваль"), "ОК"}, {QStringLiteral("\u00A0Олена\tКоваль\n"), "ОК"}, {QStringLiteral("\u2007"), "?"},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(initialsOf(name), initials) << name.toStdString();
}


TEST(Format, CatalogOriginLines) {
    const DateTime saved = DateTime::local(2026, 12, 12, 14, 5);
    EXPECT_EQ(catalogOriginLine(CatalogOrigin{}), "");
    // The last field picks the wording: true blames the missing connection, false an error
    // answered by the server.
    EXPECT_EQ(catalogOriginLine({CatalogOrigin::Kind::cache, saved, true}), "Немає зʼєднання — показано каталог від 12 грудня, 14:05");
    EXPECT_EQ(catalogOriginLine({CatalogOrigin::Kind::cache, saved, false}),
              "Сервер відповів з помилкою — показано збережений каталог від 12 грудня, 14:05");
    EXPECT_EQ(catalogOriginLine({CatalogOrigin::Kind::packaged, std::nullopt, false}), "Показано вбудований каталог");
    // The day has no leading zero, while hours and minutes are padded to two digits.
    EXPECT_EQ(dayAndTimeText(DateTime::local(2027, 1, 3, 9, 7)), "3 січня, 09:07");
}

// A row's key that is no role would show as a blank: a debug build stops there.
TEST(VariantListModel, SetRowsStopsAtAKeyThatIsNoRoleInDebugBuilds) {
    VariantListModel model({"title"});
    model.setRows({QVariantMap{{"title", "Ostrel"}}});
    // Roles are numbered from Qt::UserRole + 1 in the order given to the constructor, so this is
    // "title".
    EXPECT_EQ(model.data(model.index(0), Qt::UserRole + 1), "Ostrel");
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "assertions are off in this build";
#else
    // The threadsafe style starts the test program afresh for the child instead of carrying on
    // from a bare fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the model here is untouched; the pattern is looked
    // for in what the child writes to stderr.
    EXPECT_DEATH(model.setRows({QVariantMap{{"titel", "Ostrel"}}}), "\"titel\" is not a role");
#endif
}
}  // namespace

namespace {
// As the QML engine completes an item, once its properties are set.
struct CompletedImage : RoundedImage {
    // A default QSize is invalid (-1 by -1) and stands for no size asked: the picture is then kept
    // whole.
    CompletedImage(const QString& file, QSize size = {}) {
        setSource(QUrl::fromLocalFile(file));
        setSourceSize(size);
        componentComplete();
    }
};
}  // namespace

// An icon is read by its name's format when that fits, else by its content,
// off the UI thread.
TEST(RoundedImage, ReadsAnIconByItsNameOrElseByItsContent) {
    QTemporaryDir dir;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.filePath("named.png"), "PNG"));
    // Both copies hold PNG bytes, so the .jpg name is wrong and the other name says nothing about
    // the format.
    QFile::copy(dir.filePath("named.png"), dir.filePath("misnamed.jpg"));
    QFile::copy(dir.filePath("named.png"), dir.filePath("nameless"));
    QFile text(dir.filePath("broken.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    const std::pair<QString, bool> cases[] = {
        {"named.png", true}, {"misnamed.jpg", true}, {"nameless", true}, {"broken.png", false}, {"missing.png", false}};
    for (const auto& [file, readable] : cases) {
        CompletedImage image(dir.filePath(file));
        // Loading is still on straight after completion, even for a missing file, because the
        // answer comes back through the event loop.
        EXPECT_TRUE(image.loading()) << file.toStdString();
        ASSERT_TRUE(test::runUntil([&] { return !image.loading(); })) << file.toStdString();
        // Loading ends on failure too; ready() is what tells a picture from a failed read.
        EXPECT_EQ(image.ready(), readable) << file.toStdString();
    }
}

// A copy shipped at the size asked for (name-<side>.png beside the picture)
// is read instead of the whole picture scaled down; other sizes still come
// from the whole picture.
TEST(RoundedImage, ReadsTheCopyShippedAtItsSize) {
    QTemporaryDir dir;
    QImage whole(400, 400, QImage::Format_ARGB32);
    whole.fill(Qt::blue);
    ASSERT_TRUE(whole.save(dir.filePath("icon.png"), "PNG"));
    // Green marks the shipped copy and blue the whole picture, so one pixel shows which was read.
    QImage sized(96, 96, QImage::Format_ARGB32);
    sized.fill(Qt::green);
    ASSERT_TRUE(sized.save(dir.filePath("icon-96.png"), "PNG"));
    // Each case is size asked, size got, colour. 96 by 48 has no copy of its own, so the whole is
    // scaled to cover it: the larger factor, 96 / 400 = 0.24, gives 96 by 96.
    const std::tuple<QSize, QSize, QColor> cases[] = {
        {QSize(96, 96), QSize(96, 96), Qt::green}, {QSize(50, 50), QSize(50, 50), Qt::blue}, {QSize(96, 48), QSize(96, 96), Qt::blue}};
    for (const auto& [asked, size, colour] : cases) {
        CompletedImage image(dir.filePath("icon.png"), asked);
        ASSERT_TRUE(test::runUntil([&] { return !image.loading(); }));
        EXPECT_EQ(image.image().size(), size) << asked.width() << "x" << asked.height();
        EXPECT_EQ(image.image().pixelColor(0, 0), colour) << asked.width() << "x" << asked.height();
    }
}

// Kept no larger than asked while still covering it; read once per icon and
// size; a new source replaces a read still under way.
TEST(RoundedImage, KeepsAnIconAtItsSourceSize) {
    QTemporaryDir dir;
    QImage wide(400, 200, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(dir.filePath("wide.png"), "PNG"));
    QImage small(10, 10, QImage::Format_ARGB32);
    small.fill(Qt::green);
    ASSERT_TRUE(small.save(dir.filePath("small.png"), "PNG"));

    CompletedImage fitted(dir.filePath("wide.png"), QSize(96, 96));
    ASSERT_TRUE(test::runUntil([&] { return !fitted.loading(); }));
    // Covering takes the larger factor: 96 / 400 = 0.24 would leave a height of 48, so 96 / 200 =
    // 0.48 is used, giving 192 by 96.
    EXPECT_EQ(fitted.image().size(), QSize(192, 96));
    CompletedImage asIs(dir.filePath("wide.png"));
    ASSERT_TRUE(test::runUntil([&] { return !asIs.loading(); }));
    EXPECT_EQ(asIs.image().size(), QSize(400, 200));

    // Same file and size as fitted, so the kept picture is there at once, with no turn of the
    // event loop.
    CompletedImage again(dir.filePath("wide.png"), QSize(96, 96));
    EXPECT_FALSE(again.loading());
    EXPECT_EQ(again.image().size(), QSize(192, 96));

    // A size not asked for before, so a real read is under way when the source changes; a kept
    // picture would have left nothing to drop.
    CompletedImage changed(dir.filePath("wide.png"), QSize(48, 48));
    changed.setSource(QUrl::fromLocalFile(dir.filePath("small.png")));
    ASSERT_TRUE(test::runUntil([&] { return !changed.loading(); }));
    test::runFor(std::chrono::milliseconds(50));  // the first read's answer, had it not been dropped
    EXPECT_EQ(changed.image().pixelColor(0, 0), QColor(Qt::green));
}
