// The statuses zelk-sim exits with, whichever of its commands ran: 0 when all went well.
#pragma once

namespace zelk::sim {

inline constexpr int kExitFailed = 1;   // the module, a check, a file or the preview failed
inline constexpr int kExitBadUsage = 2; // invalid scenario or command line

} // namespace zelk::sim
