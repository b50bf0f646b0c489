// Counts every allocation made through operator new in this process: the test's own, the host
// library's and the plugin module's, which all resolve to the replacement in alloc_counter.cpp.
#pragma once

#include <cstdint>

namespace zelktest {
int64_t allocationCount();
} // namespace zelktest
