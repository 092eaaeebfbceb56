/*
 * Register backend of the target build: register cells are plain volatile
 * memory at the device addresses, and the core operations are the Thumb
 * instructions themselves.
 */
#ifndef TDR71X_BACKEND_H_
#define TDR71X_BACKEND_H_

#include <stdint.h>

typedef volatile uint32_t reg32_t;
typedef volatile uint8_t reg8_t;

/* A register block laid over its base address. */
#define TDR71X_BLOCK(type, address) (reinterpret_cast<type *>(address))

static inline void __enable_irq(void)
{
    __asm volatile("cpsie i" : : : "memory");
}

static inline void __disable_irq(void)
{
    __asm volatile("cpsid i" : : : "memory");
}

static inline uint32_t __get_PRIMASK(void)
{
    uint32_t result;
    __asm volatile("mrs %0, primask" : "=r"(result) : : "memory");
    return result;
}

static inline void __set_MSP(uint32_t topOfMainStack)
{
    __asm volatile("msr msp, %0" : : "r"(topOfMainStack) : "memory");
}

static inline void __WFI(void)
{
    __asm volatile("wfi" : : : "memory");
}

static inline void __NOP(void)
{
    __asm volatile("nop");
}

static inline void __DSB(void)
{
    __asm volatile("dsb 0xF" : : : "memory");
}

static inline void __ISB(void)
{
    __asm volatile("isb 0xF" : : : "memory");
}

/* The immediate is encoded in the instruction, so this has to be a macro. */
#define __BKPT(value) __asm volatile("bkpt " #value)

#endif /* TDR71X_BACKEND_H_ */
