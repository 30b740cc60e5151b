#pragma once

#include <cstdint>

#include <QString>

#include "core/common/date_time.h"

namespace ostrel {

// The words the window and the command line both say, and how they say
// numbers and dates.

// The Ukrainian counted-noun rule: 11-14 and 5-9, 0 take `many`; 1 takes `one`; 2-4 take `few`.
QString pluralUk(int64_t n, const QString& one, const QString& few, const QString& many);
// The month as it follows a day number ("грудня"), month 1-12.
QString monthOfDay(int month);
// "12 грудня, 14:05": a day of this year as people say it, with the time.
QString dayAndTimeText(const DateTime& t);
// A date in its own zone as 2025-03-07 (the year without leading zeros).
QString dateText(const DateTime& t);

// An installation that went through.
inline const QString kInstalledText = QStringLiteral("Встановлено успішно.");
// A download that lost its connection and tries again.
inline const QString kRetryingText = QStringLiteral("Зʼєднання втрачено, пробую ще раз…");
// The start of what an error nobody foresaw says.
inline const QString kUnexpectedErrorText = QStringLiteral("Несподівана помилка: ");

}  // namespace ostrel
