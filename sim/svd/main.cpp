// tdr71x-svd FILE: writes the CMSIS-SVD description of the TDR71X, generated
// from the device model's register declarations, for debuggers' peripheral views.
#include <cstdio>
#include <exception>

#include "files.h"
#include "model/device.h"
#include "svd_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tdr71x-svd FILE\n");
        return 2;
    }
    try {
        const tdr71x::model::Device device;
        tdr71x::files::writeFileAtomically(argv[1], tdr71x::svd::deviceSvd(device, TDR71X_VERSION));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdr71x-svd: %s\n", e.what());
        return 1;
    }
    return 0;
}
