/*
 * The demo's power and timing functions: the RTC as a seconds counter with its
 * alarm, the RTC alarm as the wake-up source of VLLS3, and the entry into VLLS3.
 */
#ifndef MAIN_H_
#define MAIN_H_

#include <stdint.h>

/* Set by the RTC handler when the alarm has fired; false after every reset. */
extern volatile bool rtc_alarm_done;

/* Permits every power mode, turns the low-voltage reset off, releases the pins held after a VLLS wake-up. */
void low_power_init(void);

/* Starts the RTC counting seconds from 1 with its alarm interrupt; takes one second for the oscillator. */
void rtc_init(void);

/* Arms the alarm `seconds` after the current count. */
void rtc_setup_wakeup_in_seconds(uint32_t seconds);

/* Makes the RTC alarm the wake-up source of the LLWU. */
void llwu_init(void);

/* Enters VLLS3; returns only if the device did not enter it. */
void low_power_enter_vlls3(void);

extern "C" {
void RTC_IRQHandler(void);
void LLWU_IRQHandler(void);
}

#endif /* MAIN_H_ */
