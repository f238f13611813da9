#include "core/config/app_settings.h"

#include <algorithm>

#include "core/config/detail/band_gains.h"
#include "core/json/json.h"

namespace quorel {

bool AppSettings::isNeutral() const {
  return volume == 100 && !muted && balance == 0 && !mono && !autoLevel && !spikeGuard &&
         std::all_of(eq.begin(), eq.end(), [](float g) { return g == 0; }) && !plugin && !airPlaySpeaker;
}

json::Result<AppSettings> json::Codec<AppSettings>::read(const json::Node& node) {
  AppSettings s;
  json::Fields f(node);
  f.tolerant("volume", s.volume)
      .tolerant("muted", s.muted)
      .optional("outputUID", s.outputUID)
      .tolerant("alsoOutputUIDs", s.alsoOutputUIDs)
      .tolerant("balance", s.balance)
      .tolerant("mono", s.mono)
      .tolerant("eqPreset", s.eqPreset);
  config::detail::readBandGains(f, "eq", s.eq);
  f.tolerant("autoLevel", s.autoLevel)
      .tolerant("spikeGuard", s.spikeGuard)
      .optional("plugin", s.plugin)
      .optional("airPlaySpeaker", s.airPlaySpeaker);
  return f.result(std::move(s));
}

void json::Codec<AppSettings>::write(json::Value& out, const AppSettings& s) {
  json::Object(out)
      .field("volume", s.volume)
      .field("muted", s.muted)
      .optional("outputUID", s.outputUID)
      .field("alsoOutputUIDs", s.alsoOutputUIDs)
      .field("balance", s.balance)
      .field("mono", s.mono)
      .field("eqPreset", s.eqPreset)
      .field("eq", config::detail::bandGainsList(s.eq))
      .field("autoLevel", s.autoLevel)
      .field("spikeGuard", s.spikeGuard)
      .optional("plugin", s.plugin)
      .optional("airPlaySpeaker", s.airPlaySpeaker);
}

}  // namespace quorel
