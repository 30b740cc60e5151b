#include "tabs.h"

namespace ostrel {

const StateProvider<ShellTab> selectedTabProvider("selectedTabProvider", [](Ref&) { return ShellTab::discover; });

}  // namespace ostrel
