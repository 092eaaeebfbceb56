// tdr71x-sim: the virtual board.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "gdb/gdb_server.h"

namespace {

using namespace tdr71x::cli;

int run(SessionOptions options) {
    Session session(std::move(options));
    std::optional<tdr71x::gdb::GdbServer> gdb;
    if (const auto port = session.options().gdbPort) {
        tdr71x::gdb::GdbServer::Options o;
        o.port = *port;
        o.waitForClient = session.options().gdbWait;
        o.log = [&session](const std::string& line) { session.note(line); };
        gdb.emplace(session.core(), o);
        session.note("gdb: listening on 127.0.0.1:" + std::to_string(gdb->port()));
        session.setRunner([&gdb](const tdr71x::emu::RunLimits& limits) { return gdb->run(limits); });
    }
    const Outcome outcome = session.run();
    int code = exitCode(outcome);
    if (session.options().console == ConsoleKind::Stdio || outcome != Outcome::Quit)
        std::fprintf(stderr, "%s\n", session.summary(outcome).c_str());
    // A file that cannot be written is exit code 2; the other still gets its chance.
    try {
        session.finishDump();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        code = 2;
    }
    if (session.options().report) {
        std::string error;
        if (!session.writeReport(outcome, error)) {
            std::fprintf(stderr, "tdr71x-sim: %s\n", error.c_str());
            code = 2;
        }
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit makes a write fail with EFBIG, which is reported, instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    try {
        auto parsed = parseCommandLine(args, ::isatty(STDIN_FILENO) != 0);
        if (auto* exit = std::get_if<Exit>(&parsed)) {
            std::fprintf(exit->error ? stderr : stdout, "%s\n", exit->text.c_str());
            return exit->code;
        }
        return run(std::move(std::get<SessionOptions>(parsed)));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tdr71x-sim: out of memory\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    } catch (...) {
        std::fprintf(stderr, "tdr71x-sim: an unexpected error\n");
        return 2;
    }
}

