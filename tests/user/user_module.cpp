// A module with nothing in it but the resource script written beside it.
extern "C" int UserModuleMarker() { return 1; }
