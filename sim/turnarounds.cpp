#include "sim/turnarounds.h"

#include <algorithm>

#include "sim/device.h"

namespace korvel::sim {

void CountTurnaround(std::vector<std::uint64_t>& counts, std::uint64_t ns) {
  ++counts[std::min<std::uint64_t>(ns / kTurnaroundStepNs, kTurnaroundSteps - 1)];
}

Lateness ReplyLateness(const std::vector<std::uint64_t>& counts) {
  const std::size_t first =
      static_cast<std::size_t>(kExchangePauseMs * kNsPerMs) / kTurnaroundStepNs;
  const std::size_t last = std::min(2 * first, counts.size());
  std::uint64_t total = 0;
  for (std::size_t step = first; step < last; ++step) total += counts[step];
  const auto quantile = [&](double q) {
    std::uint64_t seen = 0;
    for (std::size_t step = first; step < last; ++step) {
      seen += counts[step];
      if (static_cast<double>(seen) >= q * static_cast<double>(total)) {
        return static_cast<double>((step - first) * kTurnaroundStepNs) / kNsPerMs;
      }
    }
    return 0.0;
  };
  return {quantile(0.5), quantile(0.99)};
}

}  // namespace korvel::sim
