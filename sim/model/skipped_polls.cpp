/*
 * Converts between core cycles and virtual time over a skipped stretch: timeAt rounds down to
 * whole picoseconds, and cyclesBy inverts it, so both must keep the same rounding.
 */
#include "skipped_polls.h"

#include <limits>

#include "virtual_clock.h"

namespace tdr71x::model {

std::uint64_t SkippedPolls::timeAt(std::uint64_t cycles) const {
    if (hz == 0) return fromPs;
    // The product outgrows 64 bits beyond about 18.4 million cycles.
    const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * kPsPerSecond + remainder;
    return fromPs + static_cast<std::uint64_t>(total / hz);
}

std::uint64_t SkippedPolls::cyclesBy(std::uint64_t timePs) const {
    if (hz == 0 || timePs < fromPs) return 0;
    // timeAt(c) <= timePs while c * 10^12 + remainder < (timePs - fromPs + 1) * hz.
    const unsigned __int128 bound = static_cast<unsigned __int128>(timePs - fromPs + 1) * hz;
    if (bound <= remainder) return 0;
    // Rounding up, then taking one off, keeps the bound strict: at 48 MHz without a remainder,
    // 20833 ps gives 1 cycle and 20832 ps gives 0.
    const unsigned __int128 c = (bound - remainder + kPsPerSecond - 1) / kPsPerSecond - 1;
    return c > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(c);
}

Access SkippedPolls::access(std::uint64_t passIndex, std::size_t i) const {
    const PolledAccess& a = pass[i];
    return Access{timeAt(passIndex * periodCycles + a.cycle), a.address, a.width, a.dir, a.value, false};
}

}  // namespace tdr71x::model
