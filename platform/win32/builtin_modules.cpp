// The system's built-in modules and what each exports.
#include "platform/twain/twain_dsm.h"
#include "platform/win32/module_internal.h"

namespace win32internal {

const std::vector<BuiltinModule>& BuiltinModules() {
    // The TWAIN source manager, which applications and data sources load by
    // its bare name.
    static const std::vector<BuiltinModule> table = {
        {"TWAIN_32.DLL", {{"DSM_Entry", reinterpret_cast<FARPROC>(&DSM_Entry)}}},
    };
    return table;
}

}  // namespace win32internal
