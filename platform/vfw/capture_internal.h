// Between the capture driver (kernel-side headers) and the user-mode calls it
// needs, which cannot share one translation unit with those headers.
#pragma once

namespace vfwcap::capinternal {

// "Device" of [VFWWDM.DRV] in the machine's SYSTEM.INI (default 0); -1 for a
// negative value, which selects nothing.
int SelectedDevice();

}  // namespace vfwcap::capinternal
