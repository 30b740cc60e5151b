#pragma once

#include <QString>

#include "core/providers/provider_container.h"

// GNU dialects and moc predefine `linux` as a macro; here it is the family's name.
#ifdef linux
#undef linux
#endif

namespace ostrel {

enum class OsFamily { macos, windows, linux, unknown };

// "macos", "windows", "linux", "unknown": also the keys of an app's platforms.
QString osFamilyName(OsFamily os);
// The name qualified by the type, "OsFamily.macos": what an error message shows.
QString osFamilyQualifiedName(OsFamily os);

// Tells which system the app runs on and how to name it.
class OsDetector {
public:
    virtual ~OsDetector() = default;
    // The family the app was built for; fixed for the run.
    virtual OsFamily current() const;
    // "macOS", "Windows", "Linux", "Невідома ОС".
    QString label(OsFamily os) const;
};

// Linux: the FUSE 2 library AppImages mount themselves with is there.
// Without it an AppImage runs only when told to unpack itself.
bool systemCanMountAppImages();

extern const Provider<std::shared_ptr<const OsDetector>> osDetectorProvider;
extern const Provider<OsFamily> currentOsProvider;

}  // namespace ostrel
