/*
 * Installs the package by copying its files into the simulated machine's Windows and system
 * folders, whose host locations machine::MapPath gives.
 */
#include "sim/session/install.h"

#include "platform/win32/machine.h"

namespace tqsim {

bool InstallPackage(const PackageFiles& files) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path windows = machine::MapPath("C:\\WINDOWS");
    const fs::path sys = machine::MapPath("C:\\WINDOWS\\system32");
    const fs::path source = windows / "twain_32" / "TQ4800";
    // If either folder has no mapping, nothing is created.
    if (windows.empty() || sys.empty()) return false;
    fs::create_directories(source, ec);
    if (ec) return false;
    // All copies share ec, so once one fails the rest are skipped and the result reports that
    // failure; an empty source path is skipped without error.
    auto copy = [&ec](const fs::path& from, const fs::path& to) {
        if (!from.empty() && !ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    };
    copy(files.dataSource, source / "TQ4800.ds");
    copy(files.dataSourceScript, source / "TQ4800.rc");
    copy(files.pixmend, sys / "Pixmend.dll");
    // The preview resources go only with the preview module; the skin folder is copied
    // recursively, replacing files already there.
    if (!files.previewModule.empty()) {
        const fs::path& res = files.previewResources;
        copy(files.previewModule, sys / "tq4800v.dll");
        copy(res / "tq4800v.rc", sys / "tq4800v.rc");
        if (!ec)
            fs::copy(res / "skin", sys / "skin", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        copy(res / "zm612lan.ini", windows / "zm612lan.ini");
    }
    return !ec;
}

}  // namespace tqsim
