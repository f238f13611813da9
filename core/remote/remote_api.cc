#include "core/remote/remote_api.h"

#include <stdlib.h>  // arc4random_uniform
#include <string.h>  // memmem

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/json/json.h"
#include "core/text/lexical.h"
#include "core/text/text.h"
#include "core/url/url.h"

namespace quorel::RemoteAPI {

namespace {

constexpr std::string_view lineBreak = "\r\n";
constexpr std::string_view endOfHead = "\r\n\r\n";

// Where the first CR LF CR LF starts, or npos. The buffer grows with every read and is searched
// whole each time, so this is the part of `parse` that sees every byte: glibc's memmem stays fast
// also on hostile input (a run of CRs), where a Horspool search or a first-byte scan slow down.
std::size_t findEndOfHead(std::string_view bytes) {
  const void* found = memmem(bytes.data(), bytes.size(), endOfHead.data(), endOfHead.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// The next line of `head` (up to CR LF, or to the end), removed from `head`.
std::string_view takeLine(std::string_view& head) {
  std::size_t end = head.find(lineBreak);
  std::string_view line = head.substr(0, end);
  head.remove_prefix(end == std::string_view::npos ? head.size() : end + lineBreak.size());
  return line;
}

// The name and value of one header line, both trimmed. The line is split at its first colon with
// empty pieces dropped first: leading colons vanish, and "Name:" with nothing after the colon is a
// single piece, which gives nothing.
std::optional<std::pair<std::string, std::string>> splitHeaderLine(std::string_view line) {
  while (line.starts_with(':')) line.remove_prefix(1);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon + 1 == line.size()) return std::nullopt;
  return std::pair{std::string(text::trimmedSpaces(line.substr(0, colon))),
                   std::string(text::trimmedSpaces(line.substr(colon + 1)))};
}

// The body length the head announces: nothing until a Content-Length line, then its value.
struct AnnouncedLength {
  std::optional<std::int64_t> value;
  // A length that does not fit 64 bits, or Content-Length lines that disagree: no length can be
  // trusted, so the request is malformed.
  bool malformed = false;
};

// Applies the value of one Content-Length line to the announced length. A value that is not a
// decimal integer at all announces 0; one that is but does not fit a signed 64-bit integer makes
// the request malformed, and so does a value other than that of an earlier Content-Length line
// ("2" and "+02" agree).
void readLength(std::string_view value, AnnouncedLength& length) {
  std::optional<std::int64_t> number = text::readInteger(value);
  if (!number && text::isDecimalInteger(value)) {
    length.malformed = true;
    return;
  }
  if (length.value && *length.value != number.value_or(0)) length.malformed = true;
  length.value = number.value_or(0);
}

// A decoded URL text as UTF-8, with U+FFFD for bytes that are not.
std::string validText(std::string decoded) {
  if (text::isValidUTF8(decoded)) return decoded;
  return text::repairedUTF8(decoded);
}

// Fills the path and query from the request target, read as "http://x" + target.
void readTarget(std::string_view target, Request& request) {
  std::string text = "http://x";
  text += target;
  auto u = url::parse(text);
  if (!u) {
    request.path = "/";
    return;
  }
  request.path = validText(u->path());
  for (auto& item : url::queryItems(*u)) {
    request.query.insert_or_assign(validText(std::move(item.name)), validText(std::move(item.value)));
  }
}

std::string_view reasonPhrase(int status) {
  for (const auto& [code, phrase] : reasonPhrases) {
    if (code == status) return phrase;
  }
  return "OK";
}

}  // namespace

std::optional<RequestHead> readHead(std::string_view bytes) {
  std::size_t headSize = findEndOfHead(bytes);
  if (headSize == std::string_view::npos) return std::nullopt;
  std::string_view rawHead = bytes.substr(0, headSize);

  std::string repaired;
  std::string_view head = rawHead;
  if (!text::isValidUTF8(rawHead)) {
    repaired = text::repairedUTF8(rawHead);
    head = repaired;
  }

  std::string_view requestLine = takeLine(head);
  RequestHead out;
  out.method = text::takeWord(requestLine);
  out.target = text::takeWord(requestLine);
  if (out.target.empty()) return std::nullopt;  // fewer than two words
  out.version = text::takeWord(requestLine);
  while (!head.empty()) {
    if (auto field = splitHeaderLine(takeLine(head))) out.fields.push_back(std::move(*field));
  }
  out.size = headSize + endOfHead.size();
  return out;
}

std::optional<Request> parse(std::string_view bytes) {
  auto head = readHead(bytes);
  if (!head) return std::nullopt;

  AnnouncedLength announced;
  for (const auto& [name, value] : head->fields) {
    if (text::lowercased(name) == "content-length") readLength(value, announced);
  }
  // A negative length is a malformed request, never a body.
  const std::int64_t length = announced.value.value_or(0);
  if (announced.malformed || length < 0) return std::nullopt;
  std::string_view rest = bytes.substr(head->size);
  if (rest.size() < static_cast<std::uint64_t>(length)) return std::nullopt;

  Request request;
  request.method = std::move(head->method);
  readTarget(head->target, request);
  request.body = rest.substr(0, static_cast<std::size_t>(length));
  return request;
}

std::string response(int status, std::string_view type, std::string_view body) {
  std::string_view phrase = reasonPhrase(status);
  std::string code = std::to_string(status);
  std::string length = std::to_string(body.size());
  constexpr std::string_view start = "HTTP/1.1 ", typeLine = "\r\nContent-Type: ", lengthLine = "\r\nContent-Length: ";

  std::string out;
  out.reserve(start.size() + code.size() + 1 + phrase.size() + typeLine.size() + type.size() + lengthLine.size() +
              length.size() + lineBreak.size() + fixedHeaders.size() + body.size());
  out.append(start).append(code).append(1, ' ').append(phrase);
  out.append(typeLine).append(type);
  out.append(lengthLine).append(length).append(lineBreak);
  out.append(fixedHeaders);
  out.append(body);
  return out;
}

std::string newToken() {
  std::string token(tokenLength, ' ');
  for (char& c : token) c = tokenAlphabet[arc4random_uniform(static_cast<std::uint32_t>(tokenAlphabet.size()))];
  return token;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  using Word = std::uint64_t;
  const std::size_t n = a.size();
  const auto word = [](std::string_view text, std::size_t at) {
    Word w;
    std::memcpy(&w, text.data() + at, sizeof w);
    return w;
  };
  Word difference = 0;
  // The optimiser must not learn that `difference` is already non-zero, or it could leave the loop
  // early and let the time tell where the texts differ: after each step the value is hidden.
  const auto hide = [&difference] { asm volatile("" : "+r"(difference)); };
  if (n >= sizeof(Word)) {
    // Whole words, then the last word again, overlapping, for a length that is not a multiple.
    for (std::size_t i = 0; i + sizeof(Word) <= n; i += sizeof(Word)) {
      difference |= word(a, i) ^ word(b, i);
      hide();
    }
    difference |= word(a, n - sizeof(Word)) ^ word(b, n - sizeof(Word));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
      hide();
    }
  }
  hide();
  return difference == 0;
}

std::optional<LinkCommand> command(std::string_view from) {
  auto document = json::parse(from);
  if (!document || !document->is_object()) return std::nullopt;
  auto link = document->find("link");
  if (link == document->end() || !link->is_string()) return std::nullopt;
  return LinkCommand::parse("quorel://" + link->get_ref<const std::string&>());
}

}  // namespace quorel::RemoteAPI

namespace quorel {

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields) {
    if (text::equalsIgnoringASCIICase(n, name)) out.push_back(v);
  }
  return out;
}

}  // namespace quorel
