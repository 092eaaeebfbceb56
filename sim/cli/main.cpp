// tdr71x-sim: the virtual board.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "emu/elf_image.h"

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
        const Outcome outcome = session.run();
        session.finishDump();
        int code = exitCode(outcome);
        if (session.options().console == ConsoleKind::Stdio || outcome != Outcome::Quit)
            std::fprintf(stderr, "%s\n", session.summary(outcome).c_str());
        if (session.options().report) {
            std::string error;
            if (!session.writeReport(outcome, error)) {
                std::fprintf(stderr, "tdr71x-sim: %s\n", error.c_str());
                code = 2;
            }
        }
        return code;
    } catch (const tdr71x::emu::ImageError& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-sim: %s\n", e.what());
        return 2;
    }
}
