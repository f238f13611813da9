#include "net/acceptor.h"

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace quorel::net {
namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using namespace std::chrono_literals;

// An acceptor on a private UNIX socket whose connections are only held; the test says whether
// one may give way. Its loop runs in steps on the test's thread.
struct Harness {
  using Acceptor = net::Acceptor<Local>;
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quorel-acceptor-" + std::to_string(::getpid()));
  asio::io_context io;
  Acceptor acceptor{io.get_executor()};
  std::deque<Local::socket> held;
  bool sheddable = false;
  std::size_t shed = 0;

  Harness(Acceptor::Overflow overflow, std::size_t limit) {
    std::filesystem::remove(path);
    acceptor.socket().open();
    acceptor.socket().bind(Local::endpoint(path.string()));
    acceptor.socket().listen();
    Acceptor::Policy policy{.limit = limit,
                            .overflow = overflow,
                            .room = {.staying = [this] { return held.size(); },
                                     .mayShed = [this] { return sheddable && !held.empty(); },
                                     .shed =
                                         [this] {
                                           ++shed;
                                           held.pop_front();  // closes it
                                         }},
                            .refuse = [](Local::socket& s) { asio::write(s, asio::buffer(std::string_view("busy\n"))); }};
    asio::co_spawn(io, acceptor.run(std::move(policy), [this](Local::socket s) { held.push_back(std::move(s)); }),
                   asio::detached);
  }
  ~Harness() {
    acceptor.close();
    io.run_for(50ms);
    std::filesystem::remove(path);
  }
  // Lets the loop take what has arrived.
  void turn() {
    for (int i = 0; i < 5; ++i) io.run_for(10ms);
  }
  // A client that has connected (it waits in the listen queue until taken).
  Local::socket client() {
    Local::socket s(io);
    s.connect(Local::endpoint(path.string()));
    return s;
  }
};

// What a client gets before the server's end closes: its bytes, "" when closed without a word.
std::string untilClosed(Local::socket& s) {
  std::string got;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(got), ec);
  return got;
}

TEST(Acceptor, AtTheLimit) {
  using Overflow = Harness::Acceptor::Overflow;
  struct Row {
    std::string_view name;
    Overflow overflow;
    bool sheddable;
    std::size_t shed;        // connections closed to make room
    std::size_t refused;     // clients told no at once
  };
  const Row rows[] = {
      {"one gives way", Overflow::refuse, true, 1, 0},
      {"one gives way (waiting)", Overflow::wait, true, 1, 0},
      {"none gives way: refused", Overflow::refuse, false, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    Harness h(row.overflow, 1);
    h.sheddable = row.sheddable;
    Local::socket first = h.client();
    h.turn();
    ASSERT_EQ(h.held.size(), 1u);
    Local::socket second = h.client();
    h.turn();
    EXPECT_EQ(h.shed, row.shed);
    EXPECT_EQ(h.acceptor.refused(), row.refused);
    EXPECT_EQ(h.held.size(), 1u);
    if (row.refused > 0) {
      EXPECT_EQ(untilClosed(second), "busy\n");
    }
    if (row.shed > 0) {
      EXPECT_EQ(untilClosed(first), "");  // closed to make room
    }
  }
}

// With none that may give way, a new client waits in the listen queue until a connection ends.
TEST(Acceptor, WaitsForAPlace) {
  Harness h(Harness::Acceptor::Overflow::wait, 1);
  Local::socket first = h.client();
  h.turn();
  Local::socket second = h.client();
  h.turn();
  EXPECT_EQ(h.held.size(), 1u);  // the second waits
  EXPECT_EQ(h.acceptor.refused(), 0u);
  h.held.clear();
  h.acceptor.freed();
  h.turn();
  EXPECT_EQ(h.held.size(), 1u);  // now taken
}

}  // namespace
}  // namespace quorel::net
