// libFuzzer on the scenario parser: any text is either a scenario or one
// ScenarioError line that says where, never a crash, a hang, another
// exception or a message that grows with the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/script.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tdr71x::run::Script script = tdr71x::run::parseScenario(text, "fuzz.yaml");
        require(!script.steps.empty());
        for (const tdr71x::run::Step& step : script.steps) require(tdr71x::run::describe(step).size() < 512);
    } catch (const tdr71x::run::ScenarioError& e) {
        const std::string_view message = e.what();
        require(message.rfind("fuzz.yaml:", 0) == 0);
        require(message.find('\n') == std::string_view::npos);
        require(message.size() < 1024);
    }
    return 0;
}
