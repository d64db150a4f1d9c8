#include "desktop/agent_windows.h"

namespace velmir::desktop {

// The badge's own marker pass places it; the composer watch has nothing to add yet.
void update_presence(const std::optional<surfaces::WatchTarget>&) {}

}  // namespace velmir::desktop
