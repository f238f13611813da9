/*
 * Sizes a server's connection count, classifies the bytes buffered on a connection, and keeps
 * connections in one list per phase. Framing holds no state between calls: it reads the buffer
 * from its first byte each time, running cheap checks on the request line before RemoteAPI parses
 * the head and body. The phase lists are filled by appending at the back, so each front is the
 * longest waiting, and shedding and timeouts need to look only at fronts.
 */
#include "core/remote/connections.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>

namespace quorel::HttpConnections {

std::size_t limit(std::uint64_t descriptorLimit, std::size_t reserved) {
  // Both sides are unsigned, so a plain subtraction would wrap: 100 descriptors with 128 reserved
  // must give 0, which the clamp raises to 4.
  const std::uint64_t left = descriptorLimit > reserved ? descriptorLimit - reserved : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 4, maxAutoConnections));
}

std::size_t processLimit(std::size_t reserved) {
  rlimit files{};
  const std::uint64_t soft =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? files.rlim_cur : std::uint64_t{1024};
  return limit(soft, reserved);
}

// ---- Framing ----

namespace {

// A character of an HTTP token (RFC 9110 tchar): what a method is made of.
bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The body length a complete head announces when a body can still complete the request: every
// Content-Length value the same plain decimal number. Nothing for a negative, unreadable or
// contradictory length, which no body completes.
std::optional<std::uint64_t> awaitedLength(const RequestHead& head) {
  std::optional<std::uint64_t> length;
  for (std::string_view value : head.values("Content-Length")) {
    // from_chars accepts no plus sign, while RemoteAPI::parse does, so "+5" is read as 5 here too.
    if (value.starts_with('+')) value.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The end check rejects trailing text such as "5x"; a value past 64 bits arrives as an error.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || (length && *length != n)) {
      return std::nullopt;
    }
    length = n;
  }
  return length;
}

}  // namespace

Framing frame(std::string_view bytes, std::size_t maxRequestBytes, Bodies bodies) {
  using Kind = Framing::Kind;
  const auto refused = [](Kind kind, std::string why) { return Framing{kind, std::nullopt, std::nullopt, 0, std::move(why)}; };
  const auto tooLarge = [&] {
    return refused(Kind::tooLarge, "Request too large: at most " + std::to_string(maxRequestBytes) + " bytes are read.");
  };
  // The method: token characters up to the first space.
  const std::size_t methodEnd = std::min(bytes.find(' '), bytes.size());
  // Without a space yet, all the bytes must be token characters, so "GE" passes and "GET\r\n"
  // fails on its CR.
  if (!bytes.empty() &&
      (methodEnd == 0 ||
       !std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(methodEnd), isTokenCharacter))) {
    return refused(Kind::malformed, "Malformed request line.");
  }
  // A request line needs a method and a target.
  if (const std::size_t lineEnd = bytes.find("\r\n"); lineEnd != std::string_view::npos) {
    std::string_view line = bytes.substr(methodEnd, lineEnd - std::min(methodEnd, lineEnd));
    if (line.find_first_not_of(' ') == std::string_view::npos) return refused(Kind::malformed, "Malformed request line.");
  }
  // parse succeeds only when readHead does on the same bytes, so head can be dereferenced
  // unchecked. A 38-byte head with a 2-byte body gives size 40.
  if (auto request = RemoteAPI::parse(bytes)) {
    auto head = RemoteAPI::readHead(bytes);
    const std::size_t size = head->size + request->body.size();
    if (size > maxRequestBytes) return tooLarge();
    return Framing{Kind::request, std::move(head), std::move(request), size, {}};
  }
  if (auto head = RemoteAPI::readHead(bytes)) {
    // The head is complete, yet no request: a length no body completes, or a body still to come.
    if (bodies == Bodies::taken) {
      const auto length = awaitedLength(*head);
      if (!length) return refused(Kind::malformed, "Malformed request: an unreadable Content-Length.");
      // Comparing the length alone first keeps a huge value from wrapping the sum.
      if (*length > maxRequestBytes || head->size + *length > maxRequestBytes) return tooLarge();
      return Framing{};
    }
    if (head->method != "GET" && head->method != "HEAD") return refused(Kind::malformed, "Only GET and HEAD are served here.");
    return refused(Kind::malformed, "Malformed request: no request body is taken here.");
  }
  // No complete head has arrived, so a request would need at least one more byte than the limit
  // allows.
  if (bytes.size() >= maxRequestBytes) return tooLarge();
  return Framing{};
}

// ---- Waiters ----

Waiters::List& Waiters::listOf(Phase phase) {
  switch (phase) {
    case Phase::idle: return idle_;
    case Phase::partial: return partial_;
    case Phase::busy: return busy_;
    case Phase::streaming: return streaming_;
  }
  return busy_;
}

void Waiters::enter(Waiter& w, Phase phase, Clock::time_point now) {
  // A hook can be in one list at a time, so it must leave the old one before push_back; unlinking
  // an unlinked hook does nothing.
  w.hook.unlink();
  w.phase = phase;
  w.since = now;
  listOf(phase).push_back(w);
}

Waiter* Waiters::sheddable() {
  for (List* list : {&idle_, &partial_}) {
    if (!list->empty()) return &list->front();
  }
  return nullptr;
}

std::optional<Waiters::Clock::time_point> Waiters::nextDeadline(Clock::duration timeout) const {
  std::optional<Clock::time_point> next;
  for (const List* list : {&idle_, &partial_, &busy_}) {
    // With one timeout for all lists, the oldest front decides: idle since t0 and busy since t0 +
    // 2s give t0 + 5s for 5s.
    if (!list->empty()) next = std::min(next.value_or(Clock::time_point::max()), list->front().since + timeout);
  }
  return next;
}

Waiter* Waiters::expired(Clock::time_point now, Clock::duration timeout) {
  for (List* list : {&idle_, &partial_, &busy_}) {
    // The comparison includes equality, so a caller waking exactly at nextDeadline finds its
    // connection. The result stays listed and is returned again until it is moved, left or
    // destroyed.
    if (!list->empty() && list->front().since + timeout <= now) return &list->front();
  }
  return nullptr;
}

Waiter* Waiters::any() {
  for (List* list : {&idle_, &partial_, &busy_, &streaming_}) {
    if (!list->empty()) return &list->front();
  }
  return nullptr;
}

}  // namespace quorel::HttpConnections
