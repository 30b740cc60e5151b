#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringView>

namespace ostrel {

struct VersionParts {
    std::vector<int64_t> numbers;       // the dotted core; a piece that is not an integer is 0
    std::optional<QString> preRelease;  // after the first "-" that comes before any "+"
};

// Takes a version apart; build metadata (from "+") is dropped.
VersionParts splitVersion(QStringView version);

// True when candidate is strictly newer than current. Never fails.
bool isNewerVersion(QStringView candidate, QStringView current);

}  // namespace ostrel
