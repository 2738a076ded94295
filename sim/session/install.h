// The package's setup on the simulated machine: the data source under
// C:\WINDOWS\twain_32\TQ4800 (with the folder for its camera file), the
// preview library with its skin and Pixmend in the system folder, the
// language file in the Windows folder.
#pragma once

#include <filesystem>

namespace tqsim {

struct PackageFiles {
    std::filesystem::path dataSource;        // the TQ4800.ds module
    std::filesystem::path dataSourceScript;  // its resource script
    std::filesystem::path previewModule;     // tq4800v
    std::filesystem::path previewResources;  // folder: tq4800v.rc, skin/, zm612lan.ini
    std::filesystem::path pixmend;
};

// Copies onto the current machine; false when a file cannot be copied. Empty
// paths are left out (a package installed in part).
bool InstallPackage(const PackageFiles& files);

}  // namespace tqsim
