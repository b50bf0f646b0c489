// The real-time watch on Windows: not yet watching anything.
#include "system/realtime_watch.h"

void zelk::sim::watch::trapSystemCalls(bool) {}

void zelk::sim::stopTrappingSystemCalls() {}

std::string zelk::sim::watch::systemCallName(int32_t number) {
    return "system call " + std::to_string(number);
}

zelk::sim::RealtimeLayers zelk::sim::startRealtimeWatch(bool, std::string& why) {
    why = "nothing is watched on Windows yet";
    return {};
}

void zelk::sim::watchModuleCode(void*) {}

std::string zelk::sim::moduleCodeAt(uintptr_t) {
    return "an unknown place";
}

zelk::sim::RealtimeLayers zelk::sim::realtimeLayersAvailable(bool, std::string& why) {
    why = "nothing is watched on Windows yet";
    return {};
}
