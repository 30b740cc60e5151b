// Two versions separated by the first newline. The comparison never fails,
// is irreflexive and never says both are newer than each other.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "core/updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nl = all.indexOf(QLatin1Char('\n'));
    const QString a = nl < 0 ? all : all.left(nl);
    const QString b = nl < 0 ? QString() : all.mid(nl + 1);
    if (ostrel::isNewerVersion(a, a)) __builtin_trap();
    if (ostrel::isNewerVersion(a, b) && ostrel::isNewerVersion(b, a)) __builtin_trap();
    return 0;
}
