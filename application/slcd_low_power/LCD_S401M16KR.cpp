#include "LCD_S401M16KR.h"

#include "TDR71X.h"

#define SIM_SCGC5_SLCD_MASK (0x00080000U)
#define SIM_SCGC5_PORTB_TO_PORTE_MASK (0x00003C00U)

#define LCD_GCR_LCDEN_MASK (0x80U)
/* 1/4 duty, prescaler 2, keeps running in stop modes, charge pump, load adjust 1, trim 8. */
#define LCD_GCR_SETUP (0x08900213U)

const uint8_t SLCD_PIN_COMx[4] = {59U, 60U, 14U, 15U};

const uint8_t SLCD_PIN_DATA[8] = {20U, 24U, 26U, 27U, 40U, 42U, 43U, 44U};

const uint8_t SLCD_NUMBER_TABLE[12][4] = {
    {1U, 3U, 2U, 3U}, /* 0 */
    {0U, 2U, 2U, 0U}, /* 1 */
    {1U, 1U, 3U, 2U}, /* 2 */
    {1U, 2U, 3U, 2U}, /* 3 */
    {0U, 2U, 3U, 1U}, /* 4 */
    {1U, 2U, 1U, 3U}, /* 5 */
    {1U, 3U, 1U, 3U}, /* 6 */
    {0U, 2U, 2U, 2U}, /* 7 */
    {1U, 3U, 3U, 3U}, /* 8 */
    {1U, 2U, 3U, 3U}, /* 9 */
    {0U, 0U, 0U, 0U}, /* blank */
    {2U, 0U, 0U, 0U}, /* decimal point */
};

/* Segment image of the glass: bit p of byte j is front-plane pin SLCD_PIN_DATA[p] in phase j. */
static uint8_t slcd_on_show_numbers[4];

static void slcd_init_hardware_pins(void)
{
    SIM->SCGC5 |= SIM_SCGC5_PORTB_TO_PORTE_MASK;

    /* Mux 0 hands each pin to the LCD controller; every other pin setting is cleared too. */
    PORTE->PCR[20] = 0U;
    PORTE->PCR[21] = 0U;
    PORTB->PCR[18] = 0U;
    PORTB->PCR[19] = 0U;
    PORTC->PCR[0] = 0U;
    PORTC->PCR[4] = 0U;
    PORTC->PCR[5] = 0U;
    PORTC->PCR[6] = 0U;
    PORTD->PCR[0] = 0U;
    PORTD->PCR[2] = 0U;
    PORTD->PCR[3] = 0U;
    PORTD->PCR[4] = 0U;
}

static void slcd_init_controller_basic(void)
{
    slcd_stop();
    LCD->GCR = LCD_GCR_SETUP;

    uint64_t pins_mask = 0U;
    for (uint32_t i = 0U; i < 4U; i++)
    {
        pins_mask |= (uint64_t)1U << SLCD_PIN_COMx[i];
    }
    LCD->BPEN[0] = (uint32_t)pins_mask;
    LCD->BPEN[1] = (uint32_t)(pins_mask >> 32U);

    /* The back planes stay in the mask: every pin of the glass is pin-enabled. */
    for (uint32_t i = 0U; i < 8U; i++)
    {
        pins_mask |= (uint64_t)1U << SLCD_PIN_DATA[i];
    }
    LCD->PEN[0] = (uint32_t)pins_mask;
    LCD->PEN[1] = (uint32_t)(pins_mask >> 32U);

    /* COM index i is active in phase i. */
    for (uint32_t i = 0U; i < 4U; i++)
    {
        LCD->WF8B[SLCD_PIN_COMx[i]] = (uint8_t)(1U << i);
    }
}

/* Writes phase com_idx of all eight front-plane pins; their other phases keep their value. */
static void slcd_set_bus_data(uint8_t com_idx, uint8_t show_dat)
{
    const uint8_t bit_mask = (uint8_t)(1U << com_idx);

    for (uint32_t i = 0U; i < 8U; i++)
    {
        if ((show_dat & 1U) != 0U)
        {
            LCD->WF8B[SLCD_PIN_DATA[i]] |= bit_mask;
        }
        else
        {
            LCD->WF8B[SLCD_PIN_DATA[i]] &= (uint8_t)~bit_mask;
        }
        show_dat = (uint8_t)(show_dat >> 1U);
    }
}

void slcd_init(void)
{
    SIM->SCGC5 |= SIM_SCGC5_SLCD_MASK;
    slcd_init_hardware_pins();
    slcd_init_controller_basic();
}

void slcd_start(void)
{
    LCD->GCR |= LCD_GCR_LCDEN_MASK;
}

void slcd_stop(void)
{
    LCD->GCR &= ~LCD_GCR_LCDEN_MASK;
}

void slcd_set_number(uint8_t index, uint8_t number, bool en_dp)
{
    /* Out-of-range arguments would read past the table or shift past the image byte: ignore them. */
    if ((index > 3U) || (number > SLCD_SYMBOL_DECIMAL_POINT))
    {
        return;
    }

    const uint32_t shift = 2U * (uint32_t)index;

    for (uint8_t j = 0U; j < 4U; j++)
    {
        uint8_t tmp8 = (uint8_t)(slcd_on_show_numbers[j] & ~(3U << shift));
        tmp8 = (uint8_t)(tmp8 | (SLCD_NUMBER_TABLE[number][j] << shift));
        if (en_dp)
        {
            tmp8 = (uint8_t)(tmp8 | (SLCD_NUMBER_TABLE[SLCD_SYMBOL_DECIMAL_POINT][j] << shift));
        }
        slcd_on_show_numbers[j] = tmp8;
        slcd_set_bus_data(j, slcd_on_show_numbers[j]);
    }
}
