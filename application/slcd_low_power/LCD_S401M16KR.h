/*
 * The S401M16KR segment LCD glass: four seven-segment digits with decimal
 * points, on four back planes and eight front-plane pins of the segment LCD
 * controller.
 */
#ifndef LCD_S401M16KR_H_
#define LCD_S401M16KR_H_

#include <stdint.h>

/* LCD pin of each back plane, by COM index. */
extern const uint8_t SLCD_PIN_COMx[4];

/* LCD pins of the front planes, in bus-bit order; position k owns entries 2k and 2k+1. */
extern const uint8_t SLCD_PIN_DATA[8];

/*
 * One row per symbol (digits 0-9, blank, decimal point), one entry per COM
 * index; bit 0 lights the segment on the position's first pin in that phase,
 * bit 1 the one on its second pin.
 */
extern const uint8_t SLCD_NUMBER_TABLE[12][4];

/* Rows of SLCD_NUMBER_TABLE besides the digits. */
#define SLCD_SYMBOL_BLANK 10U
#define SLCD_SYMBOL_DECIMAL_POINT 11U

/* Opens the clock gates, routes the pins and sets the controller up; the display stays off. */
void slcd_init(void);

/* Drives the glass. */
void slcd_start(void);

/* Stops driving the glass; settings and waveforms stay. */
void slcd_stop(void);

/* Shows symbol `number` (a row of SLCD_NUMBER_TABLE) at position `index` (0-3). */
void slcd_set_number(uint8_t index, uint8_t number, bool en_dp);

#endif /* LCD_S401M16KR_H_ */
