#pragma once

#include "core/providers/provider_container.h"

namespace ostrel {

enum class ShellTab { discover, projects, library, settings };

// The selected sidebar tab; every start begins on Discover. Start-up and the
// screens choose it (an update notice opens the Library), the sidebar shows it.
extern const StateProvider<ShellTab> selectedTabProvider;

}  // namespace ostrel
