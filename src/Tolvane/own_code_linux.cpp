// Linux: the program is never privileged, so nothing is narrowed here.
#include "own_code.h"

int LoadOnlyOwnCode(int /*argc*/, char** /*argv*/) { return 0; }
