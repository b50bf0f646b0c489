// Symbol visibility for the stand-in host library.
//
// Everything the host library offers to plugins and to drivers is marked ZELKHOST_API; the
// rest of the library stays hidden. Plugin modules import these symbols, they never define them.
#pragma once

#if defined(_WIN32)
#if defined(ZELKHOST_BUILDING)
#define ZELKHOST_API __declspec(dllexport)
#else
#define ZELKHOST_API __declspec(dllimport)
#endif
#else
#define ZELKHOST_API __attribute__((visibility("default")))
#endif

namespace zelk::host {
struct HostState; // the host's private state; wrappers only carry a pointer to it
}
