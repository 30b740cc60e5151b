#include "byte_format.h"

#include <cmath>

namespace ostrel {

QString fixedPoint(double value, int digits) {
    // Correct rounding, except that an exact tie goes to the larger result. The
    // product below is exact in long double for the few digits used here.
    const long double scale = std::pow(10.0L, digits);
    const long double scaled = static_cast<long double>(value) * scale;
    const long double floor = std::floor(scaled);
    if (scaled - floor == 0.5L) return QString::number(static_cast<double>((floor + 1) / scale), 'f', digits);
    return QString::number(value, 'f', digits);
}

QString formatBytes(double bytes, int fractionDigits) {
    if (!(bytes > 0)) return QStringLiteral("0 B");
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return fixedPoint(bytes, fractionDigits) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatSpeed(double bytesPerSecond) {
    if (!(bytesPerSecond > 0)) return QStringLiteral("—");
    return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

}  // namespace ostrel
