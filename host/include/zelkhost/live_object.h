// The host a value wrapper belongs to, counted.
//
// Every wrapper a plugin holds by value (canvas, variable, match, player array, player, name)
// carries one. Making, copying, assigning and destroying it keeps the host's count of live
// wrapper objects (Host::liveObjects), so the wrappers' own copies and destructors are the
// compiler's. These run in the plugin's calls on the host's thread.
#pragma once

#include "export.h"

namespace zelk::host {

class ZELKHOST_API LiveObject {
public:
    // Made by the host; a null host ("no match") counts nothing.
    explicit LiveObject(HostState* host);
    LiveObject(const LiveObject& other);
    LiveObject& operator=(const LiveObject& other);
    ~LiveObject();

    HostState* get() const { return host_; }
    HostState* operator->() const { return host_; }

private:
    HostState* host_;
};

} // namespace zelk::host
