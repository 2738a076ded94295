// What the dialog code needs to know about loaded modules.
#pragma once

#include <string>

#include "platform/win32/windows.h"

namespace win32internal {

// The module's resource script (the ".rc" file beside it); false when the
// handle is no module or it has no script.
bool ModuleResourceScript(HMODULE module, std::string* text);

}  // namespace win32internal
