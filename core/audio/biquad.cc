#include "core/audio/biquad.h"

#include <math.h>  // exp10f, sincosf (GNU extensions of the C maths library)

#include <algorithm>
#include <cmath>

namespace quorel {

void Biquad::set(Shape shape, float frequency, float gainDB, float q, float sampleRate) noexcept {
  if (gainDB == 0 || !(0.45f * sampleRate > frequency)) {
    setIdentity();
    return;
  }
  const float A = ::exp10f(gainDB / 40);
  const float w0 = 6.283185f * frequency / sampleRate;
  float sn = 0;
  float cs = 0;
  ::sincosf(w0, &sn, &cs);
  const float alpha = sn / (2 * q);

  float nb0 = 0, nb1 = 0, nb2 = 0, a0 = 0, na1 = 0, na2 = 0;
  switch (shape) {
    case Shape::peaking:
      nb0 = 1 + alpha * A;
      nb1 = -2 * cs;
      nb2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      na1 = -2 * cs;
      na2 = 1 - alpha / A;
      break;
    case Shape::lowShelf: {
      const float s = 2 * std::sqrt(A) * alpha;
      nb0 = A * ((A + 1) - (A - 1) * cs + s);
      nb1 = 2 * A * ((A - 1) - (A + 1) * cs);
      nb2 = A * ((A + 1) - (A - 1) * cs - s);
      a0 = (A + 1) + (A - 1) * cs + s;
      na1 = -2 * ((A - 1) + (A + 1) * cs);
      na2 = (A + 1) + (A - 1) * cs - s;
      break;
    }
    case Shape::highShelf: {
      const float s = 2 * std::sqrt(A) * alpha;
      nb0 = A * ((A + 1) + (A - 1) * cs + s);
      nb1 = -2 * A * ((A - 1) + (A + 1) * cs);
      nb2 = A * ((A + 1) + (A - 1) * cs - s);
      a0 = (A + 1) - (A - 1) * cs + s;
      na1 = 2 * ((A - 1) - (A + 1) * cs);
      na2 = (A + 1) - (A - 1) * cs - s;
      break;
    }
  }
  const float c[5] = {nb0 / a0, nb1 / a0, nb2 / a0, na1 / a0, na2 / a0};
  if (!std::all_of(std::begin(c), std::end(c), [](float v) { return std::isfinite(v); })) {
    setIdentity();
    return;
  }
  b0 = c[0];
  b1 = c[1];
  b2 = c[2];
  a1 = c[3];
  a2 = c[4];
}

namespace EQ {

std::optional<std::array<float, bandCount>> preset(std::string_view named) noexcept {
  for (const Preset& p : presets)
    if (p.name == named) return p.gains;
  return std::nullopt;
}

void setBand(Biquad& section, int band, float gainDB, float sampleRate) noexcept {
  if (band < 0 || band >= bandCount) {
    section.setIdentity();
    return;
  }
  section.set(shape(band), frequencies[static_cast<std::size_t>(band)], clamped(gainDB), q(band), sampleRate);
}

bool layout(std::span<Biquad, bandCount> bands, std::span<const float> gains, float sampleRate) noexcept {
  const std::size_t n = std::min(gains.size(), bands.size());
  bool active = false;
  for (std::size_t i = 0; i < n; ++i) {
    setBand(bands[i], static_cast<int>(i), gains[i], sampleRate);
    if (!bands[i].isIdentity()) active = true;
  }
  return active;
}

}  // namespace EQ

}  // namespace quorel
