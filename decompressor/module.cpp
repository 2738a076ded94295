// The RHdecode module: DriverProc (driverproc.cpp) is its one export.
#include "decompressor/rhcodec.h"
