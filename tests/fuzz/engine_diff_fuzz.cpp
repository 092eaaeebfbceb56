// libFuzzer on the two engines of the emulated core: each input becomes a
// Cortex-M0+ program (see program_generator.h), run on the fast engine and on
// the reference engine; any difference in the halt, registers, cycles, RAM,
// peripheral accesses with their PCs or the terminal aborts with the first
// difference printed.
//   TDR71X_ENGINE_DIFF_LEAVE_OUT=wfe,tickint          leaves those forms out (see Exclusions)
//   TDR71X_ENGINE_DIFF_IMAGE=PATH.bin                  writes each input's program there as a raw binary
//                                                      image (run it with an input alone to keep that program)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine_diff.h"

namespace {

using namespace tdr71x::enginediff;

const Exclusions& exclusions() {
    static const Exclusions e = [] {
        const char* forms = std::getenv("TDR71X_ENGINE_DIFF_LEAVE_OUT");
        return Exclusions::leaving(forms ? forms : "");
    }();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const GeneratedProgram program = generateProgram({data, size}, exclusions());
    const Run run = runOf(program);
    if (const char* path = std::getenv("TDR71X_ENGINE_DIFF_IMAGE")) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(run.image.data()),
                                                    static_cast<std::streamsize>(run.image.size()));
    }
    const Comparison c = compareEngines(run);
    if (c.verdict == Comparison::Verdict::Differ) {
        std::fprintf(stderr, "the engines differ (fast: %s; reference: %s):\n%s", c.fast.haltText.c_str(),
                     c.reference.haltText.c_str(), c.difference.c_str());
        std::abort();
    }
    return 0;
}
