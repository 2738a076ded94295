// tq4800src's stills: the picture the snapshot button took, developed by the
// data source exactly as the camera dialog develops it, then copied where
// the element's user wants it.
#include <filesystem>
#include <system_error>

#include "datasource/datasource.h"
#include "gst/tq4800src.h"
#include "platform/win32/machine.h"

namespace tqgst {

bool DevelopSnapshot(const std::string& target, std::string* error) {
    // The installer's folder for the camera file.
    std::error_code ec;
    const std::string folder = machine::WindowsDirectory() + "\\twain_32\\TQ4800";
    std::filesystem::create_directories(machine::MapPath(folder), ec);
    if (ec) {
        *error = "the camera file's folder could not be made: " + ec.message();
        return false;
    }
    g_DS_PictureProcessed = false;
    DS_ProcessSnapshot(640, 480);
    if (!g_DS_PictureProcessed) {
        *error = "the still could not be developed";
        return false;
    }
    const std::filesystem::path cameraFile = machine::MapPath(folder + "\\camera.bmp");
    if (!std::filesystem::copy_file(cameraFile, target, std::filesystem::copy_options::overwrite_existing, ec)) {
        *error = "the picture could not be written to " + target + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace tqgst
