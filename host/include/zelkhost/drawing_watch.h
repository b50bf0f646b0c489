// Watching a plugin's drawing pass: a tool that holds a plugin's own code to real-time rules
// (zelk-sim's realtime check) must tell that code apart from the host's while a frame is drawn.
// The host says when control passes between the two, and which heap blocks cross the interface
// as by-value text, which the interface, not the plugin, makes the plugin's code allocate or free.
#pragma once

namespace zelk::host {

// Given to Host::watchDrawing. The host calls each on the drawing thread, inside Host::drawFrame
// only; none may call into the host. The host does not own the watch, which must outlive its use.
struct DrawingWatch {
    // The plugin's code runs from here on: a drawable is about to be called, or a call it made
    // into the host returns to it.
    void (*pluginCode)();
    // The host's code runs from here on: a drawable called into the host, or returned.
    void (*hostCode)();
    // A heap block crossed the interface as text: one the host returns by value, which the
    // plugin's code frees, or one the plugin's code allocated and the host takes by value. Texts
    // held in the string's own buffer are not given.
    void (*textCrossed)(const void* block);
};

} // namespace zelk::host
