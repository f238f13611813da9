/*
 * Gives each reader its own pile of meter readings. Any take empties the source into the piles of
 * all readers, then hands over and clears only the caller's.
 */
#include "mixer/service/meter_share.h"

#include <algorithm>

namespace quorel {

std::vector<SoundServer::NodeMeter> MeterShare::take(Reader reader) {
  for (SoundServer::NodeMeter& fresh : source_()) {
    for (auto& pending : pending_) {
      // `fresh` is copied, not moved, since the next reader's pile needs it too.
      auto [it, added] = pending.try_emplace(fresh.app, fresh);
      if (added) continue;
      SoundServer::NodeMeter::Reading& r = it->second.reading;
      r.peak = std::max(r.peak, fresh.reading.peak);
      r.reduction = std::min(r.reduction, fresh.reading.reduction);
      r.sumSquares += fresh.reading.sumSquares;
      r.frames += fresh.reading.frames;
      // A reading without a rate keeps the last known one.
      if (fresh.rate > 0) it->second.rate = fresh.rate;
    }
  }
  auto& mine = pending_[static_cast<std::size_t>(reader)];
  std::vector<SoundServer::NodeMeter> out;
  out.reserve(mine.size());
  for (auto& [app, meter] : mine) out.push_back(std::move(meter));
  mine.clear();
  return out;
}

}  // namespace quorel
