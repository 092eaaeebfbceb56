/*
 * System start-up of the TDR71X: early initialisation after reset and the
 * core clock the firmware runs at.
 */
#ifndef SYSTEM_TDR71X_H_
#define SYSTEM_TDR71X_H_

#include <stdint.h>

/* The core clock in Hz: 8 MHz from reset, 48 MHz after the board clock set-up. */
extern uint32_t SystemCoreClock;

extern "C" {

/* Releases the pins held after a VLLS wake-up and stops the watchdog; runs with interrupts masked. */
void SystemInit(void);

/* Called last by SystemInit; empty unless the application defines it. */
void SystemInitHook(void);
}

#endif /* SYSTEM_TDR71X_H_ */
