// tq4800src: the live camera as a GStreamer source. What the element offers
// besides its properties, for programs that link the elements directly.
#pragma once

#include <gst/gst.h>

#include <string>

namespace tqsim {
class Session;
}

namespace tqgst {

// The session behind a started tq4800src: the simulated PC with the camera
// and its driver. nullptr while the element is stopped, or for an element
// that is no tq4800src. Valid until the element stops; a test aid, for
// looking at the simulated camera (its registers, its snapshot button).
tqsim::Session* Tq4800SrcSession(GstElement* element);

// The data source's development of the still the driver has published
// (the raw snapshot file), written as a bitmap file at `target`. Lives in a
// file of its own: the data source's user-mode declarations and the driver's
// kernel-mode ones do not share a translation unit. False with the reason.
bool DevelopSnapshot(const std::string& target, std::string* error);

}  // namespace tqgst
