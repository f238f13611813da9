// The Config JSON document: whatever decodes re-encodes to a document that decodes equal.
#include "core/config/config.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorel::fuzz::checkRoundTrip<quorel::Config>(quorel::fuzz::text(data, size));
  return 0;
}
