/*
 * Register backend of the host build: the firmware runs natively and every
 * register access reaches the device model with its device address, width and
 * value (sim/host implements the functions declared here).
 *
 * Block pointers point into a host window of the size of the decoded address
 * ranges; a cell's position in that window gives back its device address. The
 * window memory itself is never read or written.
 */
#ifndef TDR71X_BACKEND_H_
#define TDR71X_BACKEND_H_

#include <stdint.h>

namespace tdr71x::host {

uint32_t readRegister(const void *cell, unsigned width);
void writeRegister(const void *cell, unsigned width, uint32_t value);
void *blockAddress(uint32_t deviceAddress);

/*
 * A register of T's width. Like a volatile object on the target, a compound
 * assignment is exactly one read and one write; assignments do not chain.
 * A read happens where a value is used: a bare `(void)REG;` reads on the
 * target but not here, so a dummy read takes its value into a variable.
 */
template <typename T>
class RegisterCell
{
public:
    RegisterCell() = default;
    RegisterCell(const RegisterCell &) = delete;
    RegisterCell &operator=(const RegisterCell &) = delete;

    operator T() const { return static_cast<T>(readRegister(this, sizeof(T))); }
    void operator=(T value) { writeRegister(this, sizeof(T), value); }
    void operator|=(T bits) { writeRegister(this, sizeof(T), static_cast<T>(T(*this) | bits)); }
    void operator&=(T bits) { writeRegister(this, sizeof(T), static_cast<T>(T(*this) & bits)); }
    void operator^=(T bits) { writeRegister(this, sizeof(T), static_cast<T>(T(*this) ^ bits)); }

private:
    [[maybe_unused]] T size_; /* gives the cell the register's size; never accessed */
};

} // namespace tdr71x::host

typedef tdr71x::host::RegisterCell<uint32_t> reg32_t;
typedef tdr71x::host::RegisterCell<uint8_t> reg8_t;

#define TDR71X_BLOCK(type, address) (static_cast<type *>(::tdr71x::host::blockAddress(address)))

/* Core operations, carried out by the host core (sim/host/host_core.h). */
extern "C" {
void __enable_irq(void);
void __disable_irq(void);
uint32_t __get_PRIMASK(void);
void __set_MSP(uint32_t topOfMainStack);
void __WFI(void);
void __NOP(void);
void __DSB(void);
void __ISB(void);
void tdr71x_host_bkpt(uint32_t value);
/* Tells the host core which run-time check failed, before the check's report. */
void tdr71x_host_failed_check(const char *expression, const char *file, int line);
}

#define __BKPT(value) tdr71x_host_bkpt(value)

#endif /* TDR71X_BACKEND_H_ */
