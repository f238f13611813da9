// Parametric-equaliser text: any bytes give nothing or 1 to 12 filters, the same with and without
// notes (which cut only beyond 12 filters), and a correction whose numbers are all finite survives
// its JSON form.
#include <cmath>

#include "core/audio/headphone_correction.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = quorel::fuzz::text(data, size);
  auto correction = quorel::HeadphoneCorrection::parse("fuzz", text);
  quorel::HeadphoneCorrection::ParseNotes notes;
  const auto noted = quorel::HeadphoneCorrection::parse("fuzz", text, notes);
  if (noted.has_value() != correction.has_value() || (noted && !(*noted == *correction))) {
    // NaN values compare unequal: compare the JSON forms instead
    if (!noted || !correction || noted->encode() != correction->encode()) std::abort();
  }
  if (!correction) return 0;
  const auto& filters = correction->filters;
  if (filters.empty() || filters.size() > quorel::HeadphoneCorrection::maxFilters) std::abort();
  if (!notes.cut.empty() && filters.size() != quorel::HeadphoneCorrection::maxFilters) std::abort();
  bool finite = std::isfinite(correction->preamp);
  for (const auto& f : filters) finite = finite && std::isfinite(f.frequency) && std::isfinite(f.gain) && std::isfinite(f.q);
  if (!finite) return 0;
  for (bool pretty : {false, true}) {
    auto again = quorel::HeadphoneCorrection::decode(correction->encode(pretty));
    if (!again || *again != *correction) std::abort();
  }
  return 0;
}
