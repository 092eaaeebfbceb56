// The GDB remote stub of the virtual board: GDB's remote serial protocol over
// TCP, on 127.0.0.1 only, one client at a time.
//
// run() takes the place of EmuCore::run. The core runs while the client has
// continued (or while no client is attached), and the packets are handled on
// the calling thread while the core is halted, so virtual time stands still
// then. A socket thread reads the client and turns Ctrl-C, a new client and a
// lost client into EmuCore::requestStop() for the run going on; it never
// touches the core or the model otherwise.
//
// Sessions: a client that attaches while the core runs stops it. Detach ('D')
// and a lost connection end the session alike: the client's breakpoints and
// watchpoints go, the core runs on, and a new client may attach. Kill ('k')
// ends run().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "emu_core.h"
#include "failed_check.h"
#include "gdb_commands.h"

namespace tdr71x::gdb {

// The server cannot listen (a port in use, say); one line, naming the address.
class GdbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GdbServer {
public:
    struct Options {
        std::uint16_t port = 0;      // 0: any free port; port() tells which
        bool waitForClient = false;  // hold the core at its reset vector until a client continues it
        // One line per session event (a client attached, detached, lost, refused).
        std::function<void(const std::string&)> log;
        // The watch of failed checks the stop replies tell of (by default the stub's own).
        const emu::FailedCheckWatch* checks = nullptr;
        // The run's pace and energy, for the monitor commands.
        RunControls controls;
    };

    // Listens at once; throws GdbError if it cannot.
    GdbServer(emu::EmuCore& core, Options options);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    std::uint16_t port() const;

    // Runs the core as EmuCore::run(limits) would, under the debugger's
    // control while a client is attached. Returns the halt that ends the run:
    // the limits', one no client is attached for, a stop request from
    // elsewhere, or the client's kill (killed() is then true).
    emu::Halt run(const emu::RunLimits& limits);
    bool killed() const;
    // Ends run() soon, whatever the client does (a signal ends the run, say):
    // a client attached is told the program exited. From any thread.
    void endRun();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tdr71x::gdb
