#include "platform/twain/dsm/manager.h"

namespace twaindsm {

// Not available yet: the selection always fails.
int RunSelectDialog(const std::vector<std::string>&, int) { return -2; }

}  // namespace twaindsm
