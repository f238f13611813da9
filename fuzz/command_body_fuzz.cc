// The remote control's command bodies: any bytes give a command or nothing, the same each time,
// and a command comes only from a JSON object whose "link" is a text, with no NUL byte in the body.
#include "core/json/json.h"
#include "core/remote/remote_api.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = quorel::fuzz::text(data, size);
  auto first = quorel::RemoteAPI::command(bytes);
  if (first != quorel::RemoteAPI::command(bytes)) std::abort();
  if (!first) return 0;
  if (bytes.find('\0') != std::string_view::npos) std::abort();
  if (first->toJSON().empty()) std::abort();
  auto value = quorel::json::parse(bytes);
  if (!value || !value->is_object() || !value->contains("link") || !(*value)["link"].is_string()) std::abort();
  return 0;
}
