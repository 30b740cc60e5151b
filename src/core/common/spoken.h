#pragma once

#include <QString>
#include <cstdint>

namespace ostrel {

// What a screen reader says for the hub's compact figures: the window keeps
// "286 B", "6.8k" and "2025-03-07"; speech gets Ukrainian words, because a
// synthesiser reads Latin unit letters in English and drops a decimal point.

// A noun's four counted forms: 1, 2-4, 5 and more, and after a fraction.
struct CountedNoun {
    QString one, few, many, fraction;
    // Feminine nouns take "одна", "дві" (a synthesiser says the digits in the masculine).
    bool feminine = false;
};

// "6,8", "286": at most `fractionDigits` decimals, trailing zeros dropped, a decimal comma.
QString spokenNumber(double value, int fractionDigits);
// "1 байт", "2 байти", "5 байтів", "1,5 байта"; feminine "одна тисяча", "20 дві хвилини".
QString spokenCount(double value, int fractionDigits, const CountedNoun& noun);
// The same scale as the shown size: "286 байтів", "1,5 кілобайта".
QString spokenBytes(double bytes, int fractionDigits = 1);
// "1,2 мегабайта за секунду"; empty when there is no speed.
QString spokenSpeed(double bytesPerSecond);
// "1 оновлення", "5 оновлень".
QString spokenUpdates(int64_t count);
// "7 березня 2025 року".
QString spokenDate(int year, int month, int day);
// A line as the hub shows it, said in words: separators ("·") and marks dropped,
// "v1 → v2" as "з 1 до 2", sizes, speeds, thousands ("48k"), the short "сл"
// and "хв", ISO dates, and a server's English reason phrase after its code.
QString spokenText(const QString& shown);

}  // namespace ostrel
