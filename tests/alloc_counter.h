// Counts every allocation made through operator new in this process: the test's own, the host
// library's and the plugin module's, which all resolve to the replacement in alloc_counter.cpp.
// On Windows, where each DLL has its own operator new, it counts the C runtime heap blocks that
// the program and the DLLs beside it take instead (see alloc_counter.cpp).
#pragma once

#include <cstdint>

namespace zelk::test {
int64_t allocationCount();
} // namespace zelk::test
