#include "os.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace ostrel {

const Provider<std::shared_ptr<const OsDetector>> osDetectorProvider(
    "osDetectorProvider", [](Ref&) { return std::make_shared<const OsDetector>(); });

const Provider<OsFamily> currentOsProvider(
    "currentOsProvider", [](Ref& ref) { return ref.watch(osDetectorProvider)->current(); });

QString osFamilyName(OsFamily os) {
    switch (os) {
        case OsFamily::macos: return QStringLiteral("macos");
        case OsFamily::windows: return QStringLiteral("windows");
        case OsFamily::linux: return QStringLiteral("linux");
        case OsFamily::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString osFamilyQualifiedName(OsFamily os) { return QStringLiteral("OsFamily.") + osFamilyName(os); }

OsFamily OsDetector::current() const {
#if defined(Q_OS_MACOS)
    return OsFamily::macos;
#elif defined(Q_OS_WIN)
    return OsFamily::windows;
#elif defined(Q_OS_LINUX)
    return OsFamily::linux;
#else
    return OsFamily::unknown;
#endif
}

QString OsDetector::label(OsFamily os) const {
    switch (os) {
        case OsFamily::macos: return QStringLiteral("macOS");
        case OsFamily::windows: return QStringLiteral("Windows");
        case OsFamily::linux: return QStringLiteral("Linux");
        case OsFamily::unknown: break;
    }
    return QStringLiteral("Невідома ОС");
}

bool systemCanMountAppImages() {
#if defined(Q_OS_LINUX)
    static const bool can = [] {
        void* library = dlopen("libfuse.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (library) dlclose(library);
        return library != nullptr;
    }();
    return can;
#else
    return false;
#endif
}

}  // namespace ostrel
