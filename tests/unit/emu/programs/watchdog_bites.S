// A program that neither stops nor services the COP watchdog: it waits for
// ever, and the watchdog resets it 1.024 s after every reset.
#include "program.h"

    vectors reset_handler

function reset_handler
    b reset_handler
