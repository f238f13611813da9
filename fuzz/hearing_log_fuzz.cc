// The HearingLog JSON document: whatever decodes re-encodes to a document that decodes equal.
#include "core/safety/hearing_log.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorel::fuzz::checkRoundTrip<quorel::HearingLog>(quorel::fuzz::text(data, size));
  return 0;
}
