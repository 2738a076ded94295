// The simulated machine: one host folder plays the system drive C:, with the
// Windows directory C:\WINDOWS. Every file the system names lives under it,
// and the machine's registry is persisted there.
#pragma once

#include <filesystem>
#include <string>

namespace machine {

// Makes `root` the machine's C: drive (created if missing, with
// C:\WINDOWS\system32\drivers), and attaches the registry to its file there.
bool SetRoot(const std::filesystem::path& root);
// Leaves the current machine: registry back in memory, no drive.
void Detach();
std::filesystem::path Root();

// "C:\WINDOWS"
std::string WindowsDirectory();

// Host path for a Windows path on drive C: ("C:\x\y", "\x\y" or "x\y" from
// the root). Components match existing entries without case. Empty when there
// is no machine, another drive is named, or the path would leave the root.
std::filesystem::path MapPath(const std::string& windowsPath);

}  // namespace machine
