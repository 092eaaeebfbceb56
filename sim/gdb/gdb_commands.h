// The commands of GDB's remote serial protocol on the emulated core: one
// packet's payload in, the reply out, or the request to resume, detach or
// kill, which the server carries out. Registers follow the target
// description (r0-r12, sp, lr, pc, xpsr, then msp, psp, primask, control, in
// the order of emu::Reg); memory is read the way a debugger must read it,
// peripherals through the model's peek, so no read changes the device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "emu_core.h"
#include "failed_check.h"

namespace tdr71x::gdb {

// Why the core stopped for the client.
enum class StopCause : std::uint8_t {
    Halt,       // the halt's own reason: a breakpoint, a step, a watchpoint, a bkpt, a fault
    Interrupt,  // the client's Ctrl-C
    Attach,     // a client attached
    Fault,      // a fault became a HardFault; the core stopped at the handler
    Reset,      // monitor catch reset: the core stopped at its reset vector
};

struct StopReport {
    std::vector<std::string> console;  // text for 'O' packets, sent before the reply
    std::string reply;
};

// The description GDB reads with qXfer:features:read:target.xml.
std::string_view targetDescription();
// The memory map GDB reads with qXfer:memory-map:read (`info mem`): flash
// with its sector size, RAM, the two peripheral ranges.
std::string_view memoryMap();

// The flash's erase unit, as the memory map announces it to GDB's `load`.
inline constexpr std::uint32_t kFlashSectorBytes = 1024;

// What the monitor commands ask of the run around the core. Each may be
// missing (a core without a run around it): the command then says so.
struct RunControls {
    // The pace of the run now: "real time", "2x real time", "as fast as possible".
    std::function<std::string()> speed;
    // Sets the pace from a word as --speed takes it ("fast", "realtime",
    // "0.1x" to "100x") and says what it is now; std::invalid_argument, with
    // the reason, for a word it does not take.
    std::function<std::string(std::string_view)> setSpeed;
    // The energy table of the run so far.
    std::function<std::string()> energy;

    // monitor last-write ADDRESS: who last wrote a RAM word or a peripheral
    // register, in lines; std::invalid_argument, with the reason, for an
    // address that holds neither.
    std::function<std::string(std::uint32_t address)> lastWrite;
    // monitor snapshot save|load NAME, monitor snapshot list: what was done,
    // in lines; std::invalid_argument, with the reason, for what cannot be.
    std::function<std::string(std::string_view verb, std::string_view name)> snapshot;

    // Reverse execution ('bs', 'bc'): the halt to report, and whether the
    // history ends there. With both, qSupported offers ReverseStep and ReverseContinue.
    struct Reversed {
        emu::Halt halt;
        bool historyStart = false;
    };
    std::function<Reversed()> stepBack;
    std::function<Reversed()> continueBack;
    // The client changed the registers, the memory, a peripheral or reset
    // the board: what lay ahead in the history is another future now.
    std::function<void()> changed;
};

class GdbCommands {
public:
    enum class Action : std::uint8_t {
        Reply,
        Continue,
        Step,
        Detach,
        Kill,
        Restart,  // the core has been reset for a new run (R, vRun): the reply, if any, is its stop
        RunFree,  // the core has been reset and runs on while the client keeps its prompt (monitor reset run)
        Halt,     // the core stops where it is (monitor halt, of a core that runs while the client keeps its prompt)
    };
    struct Outcome {
        Action action = Action::Reply;
        std::string reply;                 // Reply, Detach, Restart (none for R), Kill (vKill)
        std::vector<std::string> console;  // text for 'O' packets, sent before the reply
    };

    // The largest packet the client may send (announced as PacketSize).
    static constexpr std::size_t kPacketSize = 0x1000;

    // `checks` tells a failed check's story at its breakpoint; without one
    // the commands watch the core's checks themselves.
    explicit GdbCommands(emu::EmuCore& core, const emu::FailedCheckWatch* checks = nullptr, RunControls controls = {});
    ~GdbCommands();
    GdbCommands(const GdbCommands&) = delete;
    GdbCommands& operator=(const GdbCommands&) = delete;

    Outcome handle(std::string_view packet);

    // The stop reply for a halt, with its console text; '?' repeats the reply.
    StopReport stop(const emu::Halt& halt, StopCause cause, const std::optional<emu::Fault>& fault = std::nullopt);
    const std::string& lastStop() const { return lastStop_; }

    // Removes every breakpoint and watchpoint the client set: the core runs on as without it.
    void releaseAll();
    // A new client: what the last one set up is gone, acknowledgements are on again.
    void newSession();
    // The client asked for QStartNoAckMode.
    bool noAck() const { return noAck_; }
    // The client asked for extended mode ('!'): a kill ends the program, not the board, and R or vRun restart it.
    bool extended() const { return extended_; }

    // A power-on reset for a new run of the program (a kill in extended
    // mode, R, vRun), left out when the core is still as the last power-on
    // reset left it: GDB's `run` kills and runs, and the board resets once.
    void resetForNewRun();

    // `monitor catch reset` asked to stop at the next reset: true once, as
    // the reset comes (the catch is then spent).
    bool takeResetCatch() { return std::exchange(catchReset_, false); }

private:
    Outcome reply(std::string text) const { return Outcome{Action::Reply, std::move(text), {}}; }
    Outcome answer(std::string_view packet);
    Outcome query(std::string_view packet);
    Outcome vPacket(std::string_view packet);
    Outcome monitor(std::string_view hexCommand);
    Outcome monitorReset(std::string_view how);
    Outcome monitorTime() const;
    Outcome monitorSpeed(const std::vector<std::string>& words);
    Outcome monitorInfo(const std::vector<std::string>& words) const;
    Outcome monitorCatch(const std::vector<std::string>& words);
    Outcome monitorLastWrite(const std::vector<std::string>& words);
    Outcome monitorSnapshot(const std::vector<std::string>& words);
    Outcome reverse(bool step);
    bool reversible() const { return controls_.stepBack && controls_.continueBack; }
    Outcome flash(std::string_view packet);
    // qXfer's answer: the piece of `object` that "offset,length" asks for.
    Outcome piece(std::string_view object, std::string_view range) const;
    Outcome restart(bool withStop);
    emu::Halt haltHere() const;
    Outcome resume(Action action, std::string_view address);
    Outcome readRegisters() const;
    Outcome writeRegisters(std::string_view hex);
    Outcome readRegister(std::string_view args) const;
    Outcome writeRegister(std::string_view args);
    Outcome readMemory(std::string_view args) const;
    Outcome writeMemory(std::string_view args, bool binary);
    Outcome breakpoint(std::string_view args, bool insert);
    Outcome features(std::string_view args) const;
    bool asLastReset() const;
    std::string watchReason(const emu::WatchHit& hit) const;

    emu::EmuCore& core_;
    std::string lastStop_ = "S05";
    bool noAck_ = false;
    bool extended_ = false;
    std::map<std::uint32_t, unsigned> swBreakpoints_;  // address: insertions
    std::map<std::uint32_t, unsigned> hwBreakpoints_;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, emu::WatchKind>> watchpoints_;
    std::optional<emu::FailedCheckWatch> ownChecks_;
    const emu::FailedCheckWatch* checks_;
    RunControls controls_;
    bool catchReset_ = false;
    // The core as its last power-on reset left it: its counts then, and whether anything has changed it since.
    struct AfterReset {
        std::uint64_t instructions = 0;
        std::uint64_t timePs = 0;
        bool written = true;
    };
    std::shared_ptr<AfterReset> afterReset_ = std::make_shared<AfterReset>();
};

}  // namespace tdr71x::gdb
