#include "core/remote/connections.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorel::HttpConnections {
namespace {

using namespace std::chrono_literals;
using Phase = Waiter::Phase;

// Which connection gives way, in turn, for connections entered in this order (one second apart).
TEST(Waiters, WhoGivesWay) {
  struct Row {
    std::string name;
    std::vector<Phase> phases;    // entered in this order
    std::vector<int> sheddings;  // the indexes that give way, in turn, until none can
  };
  const Row rows[] = {
      {"idle ones first, oldest first", {Phase::partial, Phase::idle, Phase::idle}, {1, 2, 0}},
      {"then partial heads, oldest first", {Phase::partial, Phase::busy, Phase::partial}, {0, 2}},
      {"busy and streaming never", {Phase::busy, Phase::streaming}, {}},
  };
  const auto t0 = Waiter::Clock::time_point{} + 1000h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Waiters w;
    std::array<Waiter, 4> c;
    for (std::size_t i = 0; i < row.phases.size(); ++i) w.enter(c[i], row.phases[i], t0 + i * 1s);
    std::vector<int> got;
    while (Waiter* next = w.sheddable()) {
      got.push_back(static_cast<int>(next - c.data()));
      Waiters::leave(*next);
    }
    EXPECT_EQ(got, row.sheddings);
  }
}

// Deadlines run from the start of each phase; streams have none; a connection that moves on
// starts again.
TEST(Waiters, Deadlines) {
  const auto t0 = Waiter::Clock::time_point{} + 1000h;
  Waiters w;
  Waiter a, b, s;
  EXPECT_EQ(w.nextDeadline(5s), std::nullopt);
  w.enter(s, Phase::streaming, t0);
  EXPECT_EQ(w.nextDeadline(5s), std::nullopt);
  EXPECT_FALSE(w.anyTimed());
  w.enter(a, Phase::idle, t0);
  w.enter(b, Phase::busy, t0 + 2s);
  EXPECT_EQ(w.nextDeadline(5s), t0 + 5s);
  EXPECT_EQ(w.expired(t0 + 4s, 5s), nullptr);
  EXPECT_EQ(w.expired(t0 + 5s, 5s), &a);
  w.enter(a, Phase::partial, t0 + 5s);  // a byte arrived: a new phase
  EXPECT_EQ(w.nextDeadline(5s), t0 + 7s);
  EXPECT_EQ(w.expired(t0 + 7s, 5s), &b);
  {
    Waiter gone;
    w.enter(gone, Phase::idle, t0 + 6s);
  }  // a destroyed connection leaves its list
  Waiters::leave(b);
  EXPECT_EQ(w.sheddable(), &a);
  Waiters::leave(a);
  EXPECT_EQ(w.sheddable(), nullptr);
}

// How the bytes received so far frame a request: malformed heads are known at once.
TEST(HttpFraming, Cases) {
  using K = Framing::Kind;
  struct Row {
    std::string_view bytes;
    K kind;
    std::size_t size;
  };
  const Row rows[] = {
      {"", K::incomplete, 0},
      {"GE", K::incomplete, 0},
      {"GET / HTTP/1.1\r\nHost: x", K::incomplete, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", K::request, 27},
      {"GET / HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n", K::request, 18},  // pipelined: the first one
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET", K::request, 40},
      {"\x16\x03\x01\x02", K::malformed, 0},  // a TLS hello
      {std::string_view("GET\x00/ HTTP/1.1", 15), K::malformed, 0},
      {"\r\n", K::malformed, 0},
      {" GET / HTTP/1.1\r\n", K::malformed, 0},
      {"GET\r\n", K::malformed, 0},
      {"GET   \r\n", K::malformed, 0},
      {"GARBAGE\r\n\r\n", K::malformed, 0},
      {"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", K::malformed, 0},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", K::malformed, 0},  // a body no page takes
      {"PUT / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", K::malformed, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.bytes)));
    const Framing f = frame(row.bytes, 1024);
    EXPECT_EQ(f.kind, row.kind);
    EXPECT_EQ(f.size, row.size);
    EXPECT_EQ(f.request.has_value(), row.kind == K::request);
    EXPECT_EQ(f.why.empty(), row.kind == K::request || row.kind == K::incomplete);
  }
  // The size limit: a request of exactly the limit is served; more bytes without one are not.
  const std::string head = "GET / HTTP/1.1\r\nX: ";
  const std::string exact = head + std::string(1024 - head.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(frame(exact, 1024).kind, K::request);
  EXPECT_EQ(frame(exact.substr(0, 1023), 1024).kind, K::incomplete);
  EXPECT_EQ(frame(std::string(head) + std::string(1024, 'a'), 1024).kind, K::tooLarge);
  EXPECT_EQ(frame(exact, 1023).kind, K::tooLarge);
}

// A server that takes bodies waits for one of the announced length, and refuses at once one that
// cannot fit or a length that no body completes.
TEST(HttpFraming, BodiesTaken) {
  using K = Framing::Kind;
  struct Row {
    std::string_view bytes;
    K kind;
  };
  const Row rows[] = {
      {"POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", K::incomplete},
      {"POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", K::request},
      {"POST /c HTTP/1.1\r\nContent-Length: +5\r\n\r\nab", K::incomplete},
      {"POST /c HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", K::incomplete},
      {"POST /c HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", K::malformed},
      {"POST /c HTTP/1.1\r\nContent-Length: -5\r\n\r\n", K::malformed},
      {"POST /c HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", K::malformed},
      {"POST /c HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", K::tooLarge},  // cannot fit in 1024 with the head
      {"POST /c HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", K::tooLarge},
      {"GET / HTTP/1.1\r\n\r\n", K::request},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.bytes)));
    EXPECT_EQ(frame(row.bytes, 1024, Bodies::taken).kind, row.kind);
  }
}

TEST(HttpConnectionLimit, WhatTheReserveLeavesWithinBounds) {
  struct Row {
    std::uint64_t descriptors;
    std::size_t reserved;
    std::size_t connections;
  };
  for (const Row& row : {Row{1024, 32, 992}, Row{1024, 128, 896}, Row{100, 128, 4}, Row{1 << 20, 32, maxAutoConnections}}) {
    SCOPED_TRACE(std::to_string(row.descriptors) + " descriptors, " + std::to_string(row.reserved) + " reserved");
    EXPECT_EQ(limit(row.descriptors, row.reserved), row.connections);
  }
  EXPECT_GE(processLimit(), 4u);
}

}  // namespace
}  // namespace quorel::HttpConnections
