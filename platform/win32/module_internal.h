// What the dialog code needs to know about loaded modules, and the table of
// the system's built-in modules.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace win32internal {

// The module's resource script (the ".rc" file beside it); false when the
// handle is no module or it has no script.
bool ModuleResourceScript(HMODULE module, std::string* text);

// A module of the system that lives in the process rather than in a file (as
// an emulator keeps built-in DLLs): LoadLibraryA finds it by its bare name,
// or its path in the Windows directory, when no file of that name exists.
struct BuiltinExport {
    const char* name;
    FARPROC proc;
};
struct BuiltinModule {
    const char* name;  // "TWAIN_32.DLL"
    std::vector<BuiltinExport> exports;
};
// The table lives in builtin_modules.cpp; the module loader references it, so
// every built-in module's code is linked in wherever LoadLibraryA is.
const std::vector<BuiltinModule>& BuiltinModules();

}  // namespace win32internal
