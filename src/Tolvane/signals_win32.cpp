// Windows sends a window program no such signals: a logout or a shutdown
// closes the window through its own messages.
#include "signals.h"

void CloseOnSignals(QWidget& /*window*/) {}
