// The data source's import declarations must be the libraries' own exports:
// a C function declared twice with different types does not compile.
#include "datasource/imports.h"
#include "preview/preview.h"
#include "preview/resample.h"
#include "rawrgb/pixmend.h"
