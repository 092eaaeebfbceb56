// The device's register addresses, as the tests use them: the one place a
// test finds an address. They are the device's facts, written here apart
// from both the firmware's register records and the model's declarations,
// so a test checks each of them against the other (device_test decodes
// every one of them in the model by its name).
#pragma once

#include <cstdint>

namespace tdr71x::test::reg {

// ---- SIM
inline constexpr std::uint32_t SIM_SOPT1 = 0x40047000U;
// SOPT2 is not next to SOPT1: the two lie in different 4 KiB pages, 0x40048000 and 0x40047000, so
// one cannot be reached from the other by its register number.
inline constexpr std::uint32_t SIM_SOPT2 = 0x40048004U;
inline constexpr std::uint32_t SIM_SOPT5 = 0x40048010U;
inline constexpr std::uint32_t SIM_SCGC4 = 0x40048034U;
inline constexpr std::uint32_t SIM_SCGC5 = 0x40048038U;
inline constexpr std::uint32_t SIM_SCGC6 = 0x4004803CU;
inline constexpr std::uint32_t SIM_SCGC7 = 0x40048040U;
inline constexpr std::uint32_t SIM_CLKDIV1 = 0x40048044U;
// Writing 0 here turns the watchdog off, as the SysTick tests do before they let time run.
inline constexpr std::uint32_t SIM_COPC = 0x40048100U;
inline constexpr std::uint32_t SIM_SRVCOP = 0x40048104U;

// ---- PORTA to PORTE: PCR[pin] of port 0 to 4.
inline constexpr std::uint32_t PORT_PCR(unsigned port, unsigned pin) { return 0x40049000U + 0x1000U * port + 4U * pin; }
// PORTA is port 0, so pin 1 is at 0x40049004 and pin 2 at 0x40049008. The pin number is not
// checked.
inline constexpr std::uint32_t PORTA_PCR(unsigned pin) { return PORT_PCR(0, pin); }

// ---- RTC
inline constexpr std::uint32_t RTC_TSR = 0x4003D000U;
inline constexpr std::uint32_t RTC_TPR = 0x4003D004U;
inline constexpr std::uint32_t RTC_TAR = 0x4003D008U;
inline constexpr std::uint32_t RTC_TCR = 0x4003D00CU;
inline constexpr std::uint32_t RTC_CR = 0x4003D010U;
inline constexpr std::uint32_t RTC_SR = 0x4003D014U;
inline constexpr std::uint32_t RTC_LR = 0x4003D018U;
inline constexpr std::uint32_t RTC_IER = 0x4003D01CU;

// ---- LCD
inline constexpr std::uint32_t LCD_GCR = 0x40053000U;
// The index counts 32-bit words, and only 0 and 1 belong here: word 2 would give 0x40053018, which
// is already the first BPEN word.
inline constexpr std::uint32_t LCD_PEN(unsigned word) { return 0x40053010U + 4U * word; }
// The same limit holds: word 2 would land on the first WF8B byte at 0x40053020.
inline constexpr std::uint32_t LCD_BPEN(unsigned word) { return 0x40053018U + 4U * word; }
// One byte for each pin, so the index is not scaled: pin 5 is at 0x40053025. Pins 4 to 7 share one
// 32-bit word.
inline constexpr std::uint32_t LCD_WF8B(unsigned pin) { return 0x40053020U + pin; }

// ---- LPUART0 and LPUART1
inline constexpr std::uint32_t LPUART_BASE(unsigned instance) { return 0x40054000U + 0x1000U * instance; }
// The instance is 0 or 1 and moves the whole block by 0x1000, while the offset stays the same: the
// data register of instance 1 is at 0x4005500C.
inline constexpr std::uint32_t LPUART_BAUD(unsigned instance) { return LPUART_BASE(instance) + 0x00U; }
inline constexpr std::uint32_t LPUART_STAT(unsigned instance) { return LPUART_BASE(instance) + 0x04U; }
inline constexpr std::uint32_t LPUART_CTRL(unsigned instance) { return LPUART_BASE(instance) + 0x08U; }
inline constexpr std::uint32_t LPUART_DATA(unsigned instance) { return LPUART_BASE(instance) + 0x0CU; }
inline constexpr std::uint32_t LPUART_MATCH(unsigned instance) { return LPUART_BASE(instance) + 0x10U; }
// Plain names for the common case; they come from the functions above, so an address is changed in
// one place.
inline constexpr std::uint32_t LPUART0_BAUD = LPUART_BAUD(0);
inline constexpr std::uint32_t LPUART0_STAT = LPUART_STAT(0);
inline constexpr std::uint32_t LPUART0_CTRL = LPUART_CTRL(0);
inline constexpr std::uint32_t LPUART0_DATA = LPUART_DATA(0);
inline constexpr std::uint32_t LPUART0_MATCH = LPUART_MATCH(0);
inline constexpr std::uint32_t LPUART1_BAUD = LPUART_BAUD(1);
inline constexpr std::uint32_t LPUART1_STAT = LPUART_STAT(1);
inline constexpr std::uint32_t LPUART1_CTRL = LPUART_CTRL(1);
inline constexpr std::uint32_t LPUART1_DATA = LPUART_DATA(1);
inline constexpr std::uint32_t LPUART1_MATCH = LPUART_MATCH(1);

// ---- MCG, OSC0
inline constexpr std::uint32_t MCG_C1 = 0x40064000U;
// The MCG registers are bytes at consecutive or odd offsets, so tests access them with size 1; a
// 4-byte write at C1 would span C2 as well.
inline constexpr std::uint32_t MCG_C2 = 0x40064001U;
inline constexpr std::uint32_t MCG_S = 0x40064006U;
inline constexpr std::uint32_t MCG_SC = 0x40064008U;
inline constexpr std::uint32_t MCG_MC = 0x40064018U;
inline constexpr std::uint32_t OSC0_CR = 0x40065000U;

// ---- LLWU, PMC, SMC
inline constexpr std::uint32_t LLWU_ME = 0x4007C004U;
inline constexpr std::uint32_t PMC_LVDSC1 = 0x4007D000U;
inline constexpr std::uint32_t PMC_REGSC = 0x4007D002U;
inline constexpr std::uint32_t SMC_PMPROT = 0x4007E000U;
// An odd address: this register can only be reached by a byte access.
inline constexpr std::uint32_t SMC_PMCTRL = 0x4007E001U;
inline constexpr std::uint32_t SMC_STOPCTRL = 0x4007E002U;

// ---- SysTick, NVIC, SCB
inline constexpr std::uint32_t SYST_CTRL = 0xE000E010U;
// The SysTick fixture writes LOAD, then VAL, then CTRL, so the counter is set up before it is
// enabled.
inline constexpr std::uint32_t SYST_LOAD = 0xE000E014U;
inline constexpr std::uint32_t SYST_VAL = 0xE000E018U;
inline constexpr std::uint32_t SYST_CALIB = 0xE000E01CU;
// Enabling and pending each have a set and a clear address, so one interrupt can be changed
// without reading and rewriting the others.
inline constexpr std::uint32_t NVIC_ISER = 0xE000E100U;
inline constexpr std::uint32_t NVIC_ICER = 0xE000E180U;
inline constexpr std::uint32_t NVIC_ISPR = 0xE000E200U;
inline constexpr std::uint32_t NVIC_ICPR = 0xE000E280U;
// Four interrupts share a word, one byte each: interrupt 5 is in word 1, at 0xE000E404, in bits
// 15:8.
inline constexpr std::uint32_t NVIC_IPR(unsigned word) { return 0xE000E400U + 4U * word; }
inline constexpr std::uint32_t SCB_CPUID = 0xE000ED00U;
inline constexpr std::uint32_t SCB_ICSR = 0xE000ED04U;
inline constexpr std::uint32_t SCB_VTOR = 0xE000ED08U;
inline constexpr std::uint32_t SCB_AIRCR = 0xE000ED0CU;
inline constexpr std::uint32_t SCB_SCR = 0xE000ED10U;
inline constexpr std::uint32_t SCB_CCR = 0xE000ED14U;
// Handlers 8 to 11 have their bytes here and 12 to 15 in SHPR3, the lowest number in the lowest
// byte: SVCall (11) is byte 3 here, PendSV (14) byte 2 and SysTick (15) byte 3 there.
inline constexpr std::uint32_t SCB_SHPR2 = 0xE000ED1CU;
inline constexpr std::uint32_t SCB_SHPR3 = 0xE000ED20U;

}  // namespace tdr71x::test::reg
