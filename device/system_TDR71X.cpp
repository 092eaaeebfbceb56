#include "system_TDR71X.h"

/* Out of reset the core runs from LIRC at 8 MHz. */
uint32_t SystemCoreClock = 8000000U;
