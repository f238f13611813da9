/*
 * Builds the JSON answer, parsing the command's own JSON text so that it nests as an object, not a
 * string.
 */
#include "mixer/outcome.h"

#include "core/json/json.h"

namespace quorel {

json::Value CommandOutcome::fields(const LinkCommand& command) const {
  json::Value out = json::Value::object();
  out[done ? "message" : "error"] = message;
  out["command"] = json::parse(command.toJSON()).value_or(json::Value());
  return out;
}

}  // namespace quorel
