// tdr71x-sim: the virtual board.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "emu/elf_image.h"
#include "gdb/gdb_server.h"
#if TDR71X_WEB
#include "web_server.h"
#endif

int main(int argc, char** argv) {
    using namespace tdr71x::cli;
    const std::vector<std::string> args(argv, argv + argc);
    auto parsed = parseCommandLine(args, ::isatty(STDIN_FILENO) != 0);
    if (auto* exit = std::get_if<Exit>(&parsed)) {
        std::fprintf(exit->error ? stderr : stdout, "%s\n", exit->text.c_str());
        return exit->code;
    }
    try {
        Session session(std::move(std::get<SessionOptions>(parsed)));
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
#if TDR71X_WEB
        std::optional<tdr71x::web::WebServer> web;
        if (const auto port = session.options().webPort) {
            tdr71x::web::WebServer::Options o;
            o.port = *port;
            o.log = [&session](const std::string& line) { session.note(line); };
            web.emplace(session, o);
            session.note("web: the board at " + web->url());
        }
#endif
        const Outcome outcome = session.run();
        session.finishDump();
        int code = exitCode(outcome);
        if (session.options().console == ConsoleKind::Stdio && !session.options().quiet)
            std::fputs(session.energyTable().c_str(), stderr);
        if (session.options().console == ConsoleKind::Stdio || outcome != Outcome::Quit)
            std::fprintf(stderr, "%s\n", session.summary(outcome).c_str());
        try {
            session.writePowerPlot();
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
            code = 2;
        }
        std::string error;
        if (session.options().report && !session.writeReport(outcome, error)) {
            std::fprintf(stderr, "tdr71x-sim: %s\n", error.c_str());
            code = 2;
        }
        if (session.options().junit && !session.writeJunit(outcome, error)) {
            std::fprintf(stderr, "tdr71x-sim: %s\n", error.c_str());
            code = 2;
        }
        if (session.options().record) {
            if (session.writeRecording(error)) {
                session.note("tdr71x-sim: the session is recorded in " + session.options().record->string());
            } else {
                std::fprintf(stderr, "tdr71x-sim: %s\n", error.c_str());
                code = 2;
            }
        }
        return code;
#if TDR71X_WEB
    } catch (const tdr71x::web::WebError& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
#endif
    } catch (const tdr71x::gdb::GdbError& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    } catch (const tdr71x::emu::ImageError& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    }
}
