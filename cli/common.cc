#include "cli/common.h"

#include <iostream>
#include <iterator>

#include "core/fs/file.h"
#include "core/json/json.h"

namespace quorel::cli {

int fail(std::string_view what, std::string_view why, int status) {
  std::cerr << "quorel: " << what << ": " << why << '\n';
  return status;
}

void warn(std::string_view what, std::string_view why) {
  std::cerr << "quorel: warning: " << what << ": " << why << '\n';
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::expected<std::string, std::string> readInput(const std::string& path) {
  if (path == "-") {
    std::string bytes(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) return std::unexpected("cannot read standard input");
    return bytes;
  }
  auto bytes = fs::readFile(path);
  if (!bytes) return std::unexpected("cannot read " + path + ": " + bytes.error().message());
  return std::move(*bytes);
}

void printJSON(const json::Value& value, bool pretty) { std::cout << json::dump(value, pretty) << '\n'; }

}  // namespace quorel::cli
