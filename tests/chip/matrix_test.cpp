#include "tests/chip/chip_fixture.h"
