// tdr71x-svd FILE: writes the CMSIS-SVD description of the TDR71X, generated
// from the device model's register declarations, for debuggers' peripheral views.
// tdr71x-svd --docs FILE: brings the list of stored-only fields in the
// Markdown FILE (docs/virtual-board.md) up to date with the same declarations.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "files.h"
#include "model/device.h"
#include "stored_only.h"
#include "svd_writer.h"

namespace {

constexpr std::uint64_t kMaxDocumentBytes = 4U << 20;

void updateDocs(const char* path, const tdr71x::model::Device& device) {
    const std::vector<std::uint8_t> bytes = tdr71x::files::readRegularFile(path, kMaxDocumentBytes);
    const std::string document(bytes.begin(), bytes.end());
    const std::string updated = tdr71x::svd::withStoredOnlyList(document, device);
    if (updated != document) tdr71x::files::writeFileAtomically(path, updated);
}

}  // namespace

int main(int argc, char** argv) {
    const bool docs = argc == 3 && std::string_view(argv[1]) == "--docs";
    if (!docs && (argc != 2 || argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tdr71x-svd FILE | tdr71x-svd --docs FILE.md\n");
        return 2;
    }
    try {
        const tdr71x::model::Device device;
        if (docs)
            updateDocs(argv[2], device);
        else
            tdr71x::files::writeFileAtomically(argv[1], tdr71x::svd::deviceSvd(device, TDR71X_VERSION));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-svd: %s\n", e.what());
        return 1;
    }
    return 0;
}
