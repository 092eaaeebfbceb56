// The virtual board with only its GDB remote stub, for the test with a real
// GDB: runs the flash image under GdbServer, prints the console's output, and
// types a text at the demo's prompt.
//   gdb_board --gdb PORT [--gdb-wait] [--type TEXT] image.elf
// PORT 0 takes any free port; the port is printed as "gdb: listening on 127.0.0.1:PORT".
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "emu_core.h"
#include "gdb_server.h"

namespace {

using namespace tdr71x;

int usage() {
    std::fprintf(stderr, "usage: gdb_board --gdb PORT [--gdb-wait] [--type TEXT] image.elf\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = -1;
    bool wait = false;
    std::string typed;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--gdb" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
        } else if (arg == "--gdb-wait") {
            wait = true;
        } else if (arg == "--type" && i + 1 < argc) {
            typed = argv[++i];
        } else if (!arg.starts_with("--") && path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (port < 0 || path.empty()) return usage();

    try {
        const emu::ElfImage image = emu::ElfImage::load(path);
        model::Device device;
        emu::EmuCore core(device);
        core.load(image);
        core.reset();

        model::Terminal& terminal = device.terminal();
        bool prompted = false;
        terminal.byteReceived.connect([&](const model::TerminalByte& b) {
            std::fputc(b.value & 0xFF, stdout);
            std::fflush(stdout);
            if (!prompted && !typed.empty() && terminal.text().ends_with(": \r\n")) {
                prompted = true;
                device.clock().after(2 * model::kPsPerMs, [&] { terminal.type(typed); });
            }
        });

        gdb::GdbServer::Options options;
        options.port = static_cast<std::uint16_t>(port);
        options.waitForClient = wait;
        options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        gdb::GdbServer server(core, options);
        std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));

        const emu::Halt halt = server.run(emu::RunLimits{});
        if (server.killed()) return 0;
        std::fprintf(stderr, "gdb_board: %s\n", halt.describe().c_str());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
