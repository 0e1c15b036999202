// What the shipped program describes on its admin page: this machine, and
// nothing its environment could point elsewhere. Linked into vantrel-sarv
// alone (CMakeLists.txt), not into the server library.
#include "server/admin/SystemStatus.h"

namespace sarv {

SystemSources programSystemSources() { return {}; }

}  // namespace sarv
