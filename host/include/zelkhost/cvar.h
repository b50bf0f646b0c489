// Console variables.
//
// The host keeps every console variable as the text the user typed and converts it on each
// typed read. Variables are registered and looked up by name through CVarManagerWrapper, which
// the host hands to the plugin before onLoad and which lives as long as the plugin holds it.
#pragma once

#include "export.h"
#include "live_object.h"

#include <cstdint>
#include <string>

// A looked-up variable. A value wrapper: cheap to copy, released at the end of the statement
// that obtained it. A wrapper for a name that was never registered reads as false, 0 and 0.0.
class ZELKHOST_API CVarWrapper {
public:
    // Nonzero integer value.
    bool getBoolValue() const;
    // std::strtoll base 10 from the start of the text, saturated to the 32-bit range; 0 when
    // the text starts with no number.
    int32_t getIntValue() const;
    // std::strtof from the start of the text; 0.0 when the text starts with no number.
    float getFloatValue() const;
    // The current value as text.
    std::string getStringValue() const;
    bool IsNull() const;

    // Made by the host only.
    CVarWrapper(zelk::host::HostState* host, void* variable);

private:
    zelk::host::LiveObject host_;
    void* variable_;
};

class ZELKHOST_API CVarManagerWrapper {
public:
    // Called by the plugin, usually in onLoad. Creates the variable with its default value and
    // description; when the name exists already, the variable keeps its current value (a value
    // the user set survives a reload of the plugin). The bounds and flags are recorded as given.
    CVarWrapper registerCvar(std::string name, std::string defaultValue,
                             std::string description = "", bool searchable = true,
                             bool hasMin = false, float min = 0.0f, bool hasMax = false,
                             float max = 0.0f, bool saveToConfig = true);
    // Called by the plugin at any time on the host's thread. The variable of that name.
    CVarWrapper getCvar(std::string name);

    // Made by the driver (zelk::host::Host) only.
    explicit CVarManagerWrapper(zelk::host::HostState* host);

private:
    zelk::host::HostState* host_;
};
