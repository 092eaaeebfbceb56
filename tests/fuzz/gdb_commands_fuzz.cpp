// libFuzzer on the GDB remote stub's input: any bytes go through the packet
// decoder, and every packet, and the input as one packet, through the
// commands on an emulator core. Nothing may crash, throw or hang; the core
// is not run, so the commands' parsing is what is fuzzed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gdb_commands.h"
#include "rsp_codec.h"

namespace {

using namespace tdr71x;

struct Board {
    model::Device device;
    emu::EmuCore core{device};
    gdb::GdbCommands commands{core};
    Board() { core.reset(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Board* board = new Board;  // one core for every input: setting one up takes milliseconds
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    gdb::PacketDecoder decoder(2 * gdb::GdbCommands::kPacketSize);
    std::vector<gdb::RspEvent> events;
    decoder.feed(bytes, events);
    events.push_back({gdb::RspEvent::Kind::Packet, std::string(bytes)});
    for (const gdb::RspEvent& e : events) {
        if (e.kind == gdb::RspEvent::Kind::Packet) (void)board->commands.handle(e.payload);
    }
    emu::Halt halt;
    halt.reason = emu::HaltReason::Watchpoint;
    halt.registers = board->core.registers();
    halt.watch = emu::WatchHit{0x1FFFE000U, 4, true, 0};
    (void)board->commands.stop(halt, gdb::StopCause::Halt);
    return 0;
}
