#include "wording.h"

namespace ostrel {

QString pluralUk(int64_t n, const QString& one, const QString& few, const QString& many) {
    const int64_t mod100 = n % 100, mod10 = n % 10;
    if (mod100 >= 11 && mod100 <= 14) return many;
    if (mod10 == 1) return one;
    if (mod10 >= 2 && mod10 <= 4) return few;
    return many;
}

QString monthOfDay(int month) {
    static const char* months[] = {"січня",  "лютого",  "березня",  "квітня",  "травня",    "червня",
                                   "липня",  "серпня",  "вересня",  "жовтня",  "листопада", "грудня"};
    return QString::fromUtf8(months[month - 1]);
}

QString dayAndTimeText(const DateTime& t) {
    const DateTime::Fields f = t.toLocal().fields();
    return QStringLiteral("%1 %2, %3:%4")
        .arg(f.day)
        .arg(monthOfDay(f.month))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

QString dateText(const DateTime& t) {
    const DateTime::Fields f = t.fields();
    return QStringLiteral("%1-%2-%3").arg(f.year).arg(f.month, 2, 10, QLatin1Char('0')).arg(f.day, 2, 10, QLatin1Char('0'));
}

}  // namespace ostrel
