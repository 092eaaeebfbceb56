/*
 * Clock configuration of the evaluation board: the core at 48 MHz from HIRC,
 * the bus at 24 MHz, LIRC running at 8 MHz.
 */
#ifndef CLOCK_CONFIG_H_
#define CLOCK_CONFIG_H_

#include "vrl_clock.h"

#define BOARD_BOOTCLOCKRUN_CORE_CLOCK (48000000U)

extern const mcglite_config_t mcgliteConfig_BOARD_BootClockRUN;
extern const sim_clock_config_t simConfig_BOARD_BootClockRUN;

/* Switches to the run configuration and publishes the core clock in SystemCoreClock. */
void BOARD_BootClockRUN(void);

#endif /* CLOCK_CONFIG_H_ */
