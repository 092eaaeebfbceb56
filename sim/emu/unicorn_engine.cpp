/*
 * Wraps one Unicorn engine: the constructor opens it, maps the two memory buffers and the
 * peripheral ranges and installs the standing hooks, and the destructor closes it. Registers go in
 * and out singly or in batches, and both full-state writes share one order that begins in Thread
 * mode. Execution runs from start() until a hook calls stop() or Unicorn ends it by itself.
 * Changing a code hook also drops the translations of its range. Most failures become exceptions,
 * but start() hands its error code to the caller.
 */
#include "unicorn_engine.h"

#include <sys/prctl.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "memory_map.h"

namespace tdr71x::emu {

namespace {

// `what` completes the sentence "unicorn: cannot ...", so callers pass a verb phrase such as "map
// RAM".
void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: cannot ") + what + ": " + uc_strerror(err));
}

// Indexed by core::Reg, so the order here has to match that enumeration; registers() fills its
// values by the same index.
constexpr int kUcRegs[core::kRegCount] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,   UC_ARM_REG_R3,   UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,   UC_ARM_REG_R9,   UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,   UC_ARM_REG_PC,   UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL,
};

// Thread mode first, so that CONTROL and the stack pointers take; then
// xPSR with IPSR; SP itself follows from them.
constexpr int kCopyOrder[] = {
    UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,   UC_ARM_REG_R7,      UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12,  UC_ARM_REG_LR,      UC_ARM_REG_PC,
};
// Both full-state writes size their arrays with this and pair values with kCopyOrder by position
// alone.
constexpr int kCopyCount = static_cast<int>(sizeof kCopyOrder / sizeof kCopyOrder[0]);

// Unicorn asks for huge pages for its 1 GiB code buffer: writing its first
// translations then has the kernel clear 2 MB, most of an engine's start-up
// (3.5 ms of it). The engine starts with that off, for this process and for
// as long as it takes; later translations stay in the small pages of the
// first one.
class NoHugePages {
public:
    // prctl returns 0 when huge pages are allowed, 1 when they are already off and -1 on failure.
    // Only 0 leads to a change here and to its undoing in the destructor.
    NoHugePages() : was_(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0)) {
        if (was_ == 0) prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    }
    ~NoHugePages() {
        if (was_ == 0) prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
    NoHugePages(const NoHugePages&) = delete;
    NoHugePages& operator=(const NoHugePages&) = delete;

private:
    int was_;
};

}  // namespace

// The engine works directly on `flash` and `ram`, without a copy, so both must outlive it, and so
// must hooks.user.
UnicornEngine::UnicornEngine(std::uint8_t* flash, std::uint8_t* ram, const Hooks& hooks) : hooks_(hooks) {
    const NoHugePages noHugePages;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open an Arm engine");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "select the Cortex-M0 model");
        // Read back because Unicorn can accept a model and still run another; -1 matches no model.
        int model = -1;
        check(uc_ctl_get_cpu_model(uc_, &model), "read the CPU model");
        if (model != UC_CPU_ARM_CORTEX_M0) throw std::runtime_error("unicorn: the Cortex-M0 model did not take effect");
        check(uc_mem_map_ptr(uc_, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, flash), "map flash");
        check(uc_mem_map_ptr(uc_, kRam.base, kRam.size, UC_PROT_ALL, ram), "map RAM");
        for (const Region& r : {kPeripherals, kPrivatePeripherals}) {
            check(uc_mmio_map(uc_, r.base, r.size, hooks.mmioRead, hooks.user, hooks.mmioWrite, hooks.user),
                  "map peripherals");
            // With no permission left, each access raises the protection hook before it can reach
            // the MMIO callbacks. The range must be mapped before it can be protected.
            check(uc_mem_protect(uc_, r.base, r.size, UC_PROT_NONE), "protect peripherals");
        }
        uc_hook hook;
        // In these calls the range 1 to 0, with its begin above its end, is Unicorn's way to say
        // every address. The handle is overwritten each time, as these hooks stay until the engine
        // closes.
        if (hooks.block)
            check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(hooks.block), hooks.user, 1, 0),
                  "hook blocks");
        if (hooks.everyInstruction)
            check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hooks.everyInstruction), hooks.user, 1, 0),
                  "hook instructions");
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hooks.interrupt), hooks.user, 1, 0),
              "hook exceptions");
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hooks.protectedAccess), hooks.user, 1, 0),
              "hook peripheral accesses");
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(hooks.unmappedAccess), hooks.user, 1,
                          0),
              "hook unmapped accesses");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the engine is closed here. A
        // failed uc_open lies outside the try, as it leaves nothing to close.
        uc_close(uc_);
        throw;
    }
}

UnicornEngine::~UnicornEngine() { uc_close(uc_); }

std::uint32_t UnicornEngine::read(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void UnicornEngine::write(int id, std::uint32_t value) { check(uc_reg_write(uc_, id, &value), "write a register"); }

std::uint32_t UnicornEngine::reg(core::Reg r) const { return read(kUcRegs[static_cast<std::size_t>(r)]); }

void UnicornEngine::setReg(core::Reg r, std::uint32_t value) { write(kUcRegs[static_cast<std::size_t>(r)], value); }

core::Registers UnicornEngine::registers() const {
    core::Registers regs;
    void* pointers[core::kRegCount];
    for (std::size_t i = 0; i < core::kRegCount; ++i) pointers[i] = &regs.values[i];
    check(uc_reg_read_batch(uc_, const_cast<int*>(kUcRegs), pointers, static_cast<int>(core::kRegCount)),
          "read the registers");
    return regs;
}

void UnicornEngine::copyStateFrom(const UnicornEngine& other) {
    std::uint32_t values[kCopyCount];
    void* pointers[kCopyCount];
    for (int i = 0; i < kCopyCount; ++i) pointers[i] = &values[i];
    check(uc_reg_read_batch(other.uc_, const_cast<int*>(kCopyOrder), pointers, kCopyCount), "read the registers");
    // IPSR is the first entry of kCopyOrder. Its value is kept aside and written last, because
    // CONTROL's choice of stack is ignored while IPSR is not 0.
    const std::uint32_t ipsr = values[0];
    values[0] = 0;  // Thread mode while CONTROL is set
    check(uc_reg_write_batch(uc_, const_cast<int*>(kCopyOrder), pointers, kCopyCount), "write the registers");
    write(UC_ARM_REG_IPSR, ipsr);
}

void UnicornEngine::restoreRegisters(const core::Registers& r, std::uint32_t ipsr) {
    using core::Reg;
    // One value per entry of kCopyOrder, in that order, starting with 0 for IPSR. SP has no entry:
    // it follows from CONTROL, MSP and PSP.
    std::uint32_t values[kCopyCount] = {0,         r[Reg::Control], r[Reg::Msp], r[Reg::Psp], r[Reg::Xpsr], r[Reg::Primask],
                                        r[Reg::R0], r[Reg::R1],     r[Reg::R2],  r[Reg::R3],  r[Reg::R4],   r[Reg::R5],
                                        r[Reg::R6], r[Reg::R7],     r[Reg::R8],  r[Reg::R9],  r[Reg::R10],  r[Reg::R11],
                                        r[Reg::R12], r[Reg::Lr],    r[Reg::Pc] | 1U};
    void* pointers[kCopyCount];
    for (int i = 0; i < kCopyCount; ++i) pointers[i] = &values[i];
    check(uc_reg_write_batch(uc_, const_cast<int*>(kCopyOrder), pointers, kCopyCount), "write the registers");
    // The PC's low bit sets the Thumb state: xPSR says what it is.
    write(UC_ARM_REG_XPSR, r[Reg::Xpsr]);
    // Last, once CONTROL has taken effect in Thread mode.
    write(UC_ARM_REG_IPSR, ipsr);
}

uc_err UnicornEngine::start(std::uint32_t pc) {
    // The low bit of the address selects Thumb. The highest 64-bit value as end address is out of
    // a 32-bit PC's reach, and the two zeros set no limit on time or instruction count.
    return uc_emu_start(uc_, pc | 1U, std::numeric_limits<std::uint64_t>::max(), 0, 0);
}

void UnicornEngine::stop() { uc_emu_stop(uc_); }

uc_hook UnicornEngine::addCodeHook(std::uint32_t first, std::uint32_t last) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hooks_.code), hooks_.user, first, last),
          "hook an instruction");
    // `last` is the address of a halfword, hence the 2: a hook on 0x100 to 0x104 drops 6 bytes, up
    // to but not including 0x106. Hook calls are built into a block when it is translated, so an
    // older translation would run on without them.
    forget(first, last - first + 2U);
    return hook;
}

// Takes the range given to addCodeHook, so that the blocks translated with the hook's calls in
// them are dropped too.
void UnicornEngine::removeCodeHook(uc_hook hook, std::uint32_t first, std::uint32_t last) {
    uc_hook_del(uc_, hook);
    forget(first, last - first + 2U);
}

void UnicornEngine::forget(std::uint32_t address, std::uint32_t length) {
    // The end is exclusive and summed in 64 bits: 0xFFFFFFFE plus 2 gives 0x100000000 instead of
    // wrapping to 0.
    uc_ctl_remove_cache(uc_, address, std::uint64_t{address} + length);
}

void UnicornEngine::writeMemory(std::uint32_t address, const void* bytes, std::size_t length) {
    check(uc_mem_write(uc_, address, bytes, length), "write memory");
}

}  // namespace tdr71x::emu
