/*
 * Checks the functions that make text with control characters fit for one place each: a log line,
 * a terminal, a single-line window field, or a piece set inside a longer line. Each function has a
 * table of input and expected pairs, run in one loop. The last test goes through logLine itself
 * and reads the result back from a LogCapture.
 */
#include <gtest/gtest.h>

#include "core/common/control_text.h"
#include "core/common/log.h"

using namespace ostrel;

namespace {

TEST(ControlText, EscapedForALogLine) {
    // The NUL is appended as a QChar because a C string literal would end at it.
    const std::pair<QString, QString> cases[] = {
        {"Роман «Тіні»", "Роман «Тіні»"},
        {"x\ny", "x\\ny"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred", "\\e[31mred"},
        {QString("nul") + QChar(0) + "x", "nul\\x00x"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {QString("csi") + QChar(0x9B) + "2J nel" + QChar(0x85), "csi\\u009b2J nel\\u0085"},
        {QString("ls") + QChar(0x2028) + "ps" + QChar(0x2029), "ls\\u2028ps\\u2029"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escapeControls(in), out) << in.toStdString();
}

// A whole escape sequence goes, not just its ESC. Newline, return and tab each become one space,
// so "\r\t" leaves two. An unfinished sequence swallows the rest, but a non-ASCII letter breaks it
// off and is kept.
TEST(ControlText, StrippedForATerminal) {
    const std::pair<QString, QString> cases[] = {
        {"Роман «Тіні» — 1854", "Роман «Тіні» — 1854"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b[?1049h\x1b[2J\x1b[Hwiped", "wiped"},
        {"\x1b]0;pwned title\x07name", "name"},
        {"\x1b]8;;https://evil.example\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\x1bPq#0;2;0;0;0\x1b\\after", "after"},
        {"\x1b(0box\x1b(B", "box"},
        {"\x1b" "7saved\x1b" "8", "saved"},
        {"line\nbreak\r\ttab", "line break  tab"},
        {QString("c1") + QChar(0x9B) + "31mcsi" + QChar(0x9D) + "0;t" + QChar(0x9C) + "end", "c1csiend"},
        {QString("nel") + QChar(0x85) + "x" + QChar(0x7F) + QChar(0) + "\x07", "nelx"},
        {"\x1b[", ""},
        {"\x1b]0;never ended", ""},
        {"esc\x1bЖ", "escЖ"},
        {"\x1b[1;Жx", "Жx"},
    };
    // The input is printed escaped, so a failure does not send live sequences to the terminal
    // running the tests.
    for (const auto& [in, out] : cases) EXPECT_EQ(stripControls(in), out) << escapeControls(in).toStdString();
}

// Here "\r\n" counts as one break and gives one space. Sequences are not interpreted: ESC becomes
// a space and its "[31m" stays as text.
TEST(ControlText, OneLineForAWindow) {
    const std::pair<QString, QString> cases[] = {
        {"Роман «Тіні»", "Роман «Тіні»"},
        {"перший\nдругий", "перший другий"},
        {"перший\r\nдругий", "перший другий"},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c" + QChar(0x85) + "d", "a b c d"},
        {"tab\there\x0b\x0c", "tab here  "},
        {"\x1b[31mred", " [31mred"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(singleLine(in), out) << escapeControls(in).toStdString();
}

// Direction controls are removed first. Only text that holds right-to-left letters is then wrapped
// in FSI and PDI, so the result has one balanced pair at most.
TEST(ControlText, APieceThatCannotReorderItsLine) {
    const QChar rlo(0x202E), pdf(0x202C), rli(0x2067), pdi(0x2069), fsi(0x2068), rlm(0x200F);
    const std::pair<QString, QString> cases[] = {
        {"Розділ 7", "Розділ 7"},
        {rlo + QString("Розділ 7") + pdf, "Розділ 7"},
        {QString("a") + rli + "b" + pdi + rlm + "c" + QChar(0x061C), "abc"},
        {pdi + QString("escape") + rlo, "escape"},  // a stray closer cannot end our isolate early
        {QStringLiteral("פרק 7"), fsi + QStringLiteral("פרק 7") + pdi},
        {rlo + QStringLiteral("فصل") + pdf, fsi + QStringLiteral("فصل") + pdi},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bidiSafe(in), out) << escapeControls(in).toStdString();
}

TEST(ControlText, ALogLineIsOneLine) {
    LogCapture log;
    // The newline inside the message would otherwise start a second line that reads like an entry
    // of its own.
    logLine("[DeepLink] refresh-session requested by \"x\n[DeepLink] session refreshed for \"admin\"");
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines()[0], "[DeepLink] refresh-session requested by \"x\\n[DeepLink] session refreshed for \"admin\"");
}

}  // namespace
