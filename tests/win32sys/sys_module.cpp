// A module for the resource tests: it only has to load; its resources are
// the script placed beside it.
extern "C" int Win32SysModuleMarker() { return 7; }
