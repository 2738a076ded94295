// The module's own translation unit: everything it exports comes from the
// preview library and the bitmap helpers linked in whole.
#include "preview/preview.h"
