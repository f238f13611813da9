#include "panel/eq_curve.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace quorel::EqCurve {

namespace {

// |H(e^jw)| of one section.
double magnitude(const Biquad& s, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
  return std::abs(num) / std::abs(den);
}

std::array<Biquad, EQ::bandCount> design(const std::array<float, EQ::bandCount>& gains) {
  std::array<Biquad, EQ::bandCount> sections;
  (void)EQ::layout(sections, gains, sampleRate);
  return sections;
}

double gainOf(const std::array<Biquad, EQ::bandCount>& sections, double frequency) {
  double m = 1;
  for (const Biquad& s : sections) m *= magnitude(s, frequency);
  return 20 * std::log10(m);
}

}  // namespace

double response(const std::array<float, EQ::bandCount>& gains, double frequency) {
  return gainOf(design(gains), frequency);
}

std::vector<Point> points(const std::array<float, EQ::bandCount>& gains, int count) {
  std::vector<Point> out;
  if (count < 2) return out;
  const auto sections = design(gains);
  out.reserve(static_cast<std::size_t>(count));
  const double span = std::log(highest / lowest);
  for (int i = 0; i < count; ++i) {
    const double f = lowest * std::exp(span * i / (count - 1));
    out.push_back({f, gainOf(sections, f)});
  }
  return out;
}

}  // namespace quorel::EqCurve
