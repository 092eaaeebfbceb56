/*
 * Maps one flash and RAM into up to two Unicorn engines, moves the registers between them and
 * routes Unicorn's callbacks to the core's parts. Each trampoline that needs the core gets it back
 * from the opaque pointer that hooks() stored. Work that may throw runs under guarded(), which
 * hands the exception to keep(); that stops the active engine, and rethrowKept() throws it again
 * once the engine has returned. Changing engine goes through activate(), so that registers and
 * stale translations are dealt with together.
 */
#include "engine_pair.h"

#include "run_loop.h"

namespace tdr71x::emu {

namespace {

// Runs a callback's work; what it throws is kept (see EnginePair::keep).
template <typename F, typename R>
R guarded(RunLoop& core, F&& f, R fallback) {
    try {
        return f();
    } catch (...) {
        core.engines().keep(std::current_exception());
        return fallback;
    }
}

RunLoop& coreOf(void* self) { return *static_cast<RunLoop*>(self); }

}  // namespace

// Plain `new Memory` leaves the two arrays uninitialized, so both are filled before an engine maps
// them; 0xFF throughout flash is what flashErased = true stands for.
EnginePair::EnginePair(RunLoop& core, Engine engine) : core_(core), memory_(new Memory) {
    memory_->flash.fill(0xFF);
    memory_->ram.fill(0);
    if (engine == Engine::Fast) {
        UnicornEngine::Hooks blocks = hooks();
        blocks.block = &EnginePair::blockHook;
        block_ = std::make_unique<UnicornEngine>(memory_->flash.data(), memory_->ram.data(), blocks);
        active_ = block_.get();
    } else {
        active_ = &stepEngine();
    }
}

EnginePair::~EnginePair() = default;

UnicornEngine::Hooks EnginePair::hooks() {
    return UnicornEngine::Hooks{&core_, nullptr, nullptr, &EnginePair::codeHook, &EnginePair::interruptHook,
                                &EnginePair::protectedHook, &EnginePair::unmappedHook, &EnginePair::mmioRead,
                                &EnginePair::mmioWrite};
}

UnicornEngine& EnginePair::stepEngine() {
    if (!step_) {
        UnicornEngine::Hooks stepping = hooks();
        stepping.everyInstruction = &EnginePair::stepHook;
        step_ = std::make_unique<UnicornEngine>(memory_->flash.data(), memory_->ram.data(), stepping);
    }
    return *step_;
}

void EnginePair::activate(UnicornEngine& next) {
    if (&next == active_) return;
    // Copied while active_ still names the engine that holds the registers; activating the one
    // already active copies nothing.
    next.copyStateFrom(*active_);
    // The other engine may have translated code in RAM that has changed since.
    if (ramCodeSeen_) next.forget(kRam.base, kRam.size);
    active_ = &next;
}

void EnginePair::forget(std::uint32_t address, std::uint32_t length) {
    // Either may be absent: the step engine until something first needs it, the block engine for
    // good under Engine::Reference.
    if (step_) step_->forget(address, length);
    if (block_) block_->forget(address, length);
}

void EnginePair::keep(std::exception_ptr error) {
    // The first exception wins; one from a later callback in the same slice is dropped. No cycle
    // count lies below a stopCycle of 0.
    if (!error_) error_ = std::move(error);
    core_.account().stopCycle = 0;
    active_->stop();
}

void EnginePair::rethrowKept() {
    // The exchange empties error_ before the throw, so failed() is false again and the next slice
    // does not throw the same exception.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void EnginePair::alignStackPointers() {
    alignStackPointersDue_ = false;
    // The flag does not say which of the two was written, so both are looked at: 0x20001002
    // becomes 0x20001000, an aligned value is left alone.
    for (const int r : {UC_ARM_REG_MSP, UC_ARM_REG_PSP}) {
        const std::uint32_t value = active_->read(r);
        if (value != alignedStackPointer(value)) active_->write(r, alignedStackPointer(value));
    }
}

void EnginePair::blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    RunLoop& core = coreOf(self);
    // The comma expression gives the lambda the int result that guarded() returns, here of no
    // interest.
    guarded(core, [&] { return core.blocks().onBlock(static_cast<std::uint32_t>(address), size), 0; }, 0);
}

void EnginePair::stepHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    RunLoop& core = coreOf(self);
    guarded(core, [&] { return core.steps().onStep(static_cast<std::uint32_t>(address)), 0; }, 0);
}

void EnginePair::codeHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    RunLoop& core = coreOf(self);
    guarded(core, [&] { return core.blocks().onCodeHook(static_cast<std::uint32_t>(address)), 0; }, 0);
}

void EnginePair::interruptHook(uc_engine*, std::uint32_t number, void* self) { coreOf(self).onInterrupt(number); }

bool EnginePair::protectedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                               void* self) {
    RunLoop& core = coreOf(self);
    // True lets Unicorn go on with the access, false ends the emulation; work that threw counts as
    // false.
    return guarded(
        core,
        [&] {
            return core.bridge().onProtectedAccess(type, static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                                   static_cast<std::uint32_t>(value)) == AccessVerdict::Complete;
        },
        false);
}

bool EnginePair::unmappedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    RunLoop& core = coreOf(self);
    return guarded(
        core,
        [&] {
            core.bridge().onUnmapped(type, static_cast<std::uint32_t>(address), size);
            return false;
        },
        false);
}

std::uint64_t EnginePair::mmioRead(uc_engine*, std::uint64_t, unsigned, void* self) {
    // Offset and size are not needed: the bridge already holds the value of the access under way.
    return coreOf(self).bridge().readValue();
}

// Nothing to do: a written value reaches the bridge through protectedHook().
void EnginePair::mmioWrite(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

}  // namespace tdr71x::emu
