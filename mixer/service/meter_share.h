// The processing nodes' meters shared by the parts that read them (`MeterShare`): the sound
// server hands out what its meters gathered since it was last asked, so two readers asking it in
// turn would each miss what the other took. Each reader here gets everything gathered since its
// own last take.
//
//   MeterShare meters([&] { return server.takeMeters(); });
//   meters.take(MeterShare::Reader::levels);    // -> Radio: peak 0.5 over 2400 frames
//   meters.take(MeterShare::Reader::hearing);   // -> the same 2400 frames, and what came since
//
// Readings of one application merge: frames and squares add up, the peak and the deepest
// reduction are kept. Memory: one reading per application and reader.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mixer/sound_server.h"

namespace quorel {

class MeterShare {
 public:
  enum class Reader { hearing, levels };
  static constexpr std::size_t readers = 2;

  explicit MeterShare(std::function<std::vector<SoundServer::NodeMeter>()> source) : source_(std::move(source)) {}

  // What the meters gathered since `reader` last took, one entry per application.
  [[nodiscard]] std::vector<SoundServer::NodeMeter> take(Reader reader);

 private:
  std::function<std::vector<SoundServer::NodeMeter>()> source_;
  std::array<std::map<std::string, SoundServer::NodeMeter>, readers> pending_;
};

}  // namespace quorel
