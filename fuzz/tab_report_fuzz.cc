// The TabReport JSON document: whatever decodes re-encodes to a document that decodes equal.
#include "core/browser/native_message.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorel::fuzz::checkRoundTrip<quorel::TabReport>(quorel::fuzz::text(data, size));
  return 0;
}
