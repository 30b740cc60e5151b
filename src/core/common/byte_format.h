#pragma once

#include <QString>

namespace ostrel {

// "1.5 KB": steps of 1024, decimal unit names, half-way values rounded up.
QString formatBytes(double bytes, int fractionDigits = 1);
// "2.3 MB/s", or "—" when the rate is not above 0.
QString formatSpeed(double bytesPerSecond);
// Fixed-point text with round-half-up (away from zero) at the given digits.
QString fixedPoint(double value, int digits);

}  // namespace ostrel
