/*
 * System start-up of the TDR71X: the core clock the firmware runs at.
 */
#ifndef SYSTEM_TDR71X_H_
#define SYSTEM_TDR71X_H_

#include <stdint.h>

/* The core clock in Hz: 8 MHz from reset, 48 MHz after the board clock set-up. */
extern uint32_t SystemCoreClock;

#endif /* SYSTEM_TDR71X_H_ */
