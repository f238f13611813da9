#include "mixer/remote/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace quorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(RemoteListener, LoopbackAddresses) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"127.5.6.7", true}, {"::1", true},       {"0.0.0.0", false},
      {"::", false},       {"192.0.2.7", false}, {"localhost", false}, {"", false},
      {"::ffff:127.0.0.1", true}, {"::ffff:192.0.2.7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(RemoteListener::isLoopback(c.address), c.loopback);
  }
}

// A blocking client on 127.0.0.1 with a receive timeout, so that no test hangs.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval patience{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return connected_; }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives until the server closes (or 10 s pass without a byte).
  std::string readAll() {
    std::string got;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The first line of what arrives, without waiting for the close.
  std::string statusLine() {
    std::string got;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\r') got += c;
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string request(std::string_view host, std::string_view authorization = "Bearer right") {
  std::string r = "GET /state HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + std::string(host) + "\r\n";
  if (!authorization.empty()) r += "Authorization: " + std::string(authorization) + "\r\n";
  return r + "\r\n";
}

std::string statusLine(std::string_view response) { return std::string(response.substr(0, response.find("\r\n"))); }

// A listener on 127.0.0.1 served by its own thread: "Bearer right" gets 200, anything else 401;
// /big gets a large answer.
class Listening {
 public:
  static constexpr std::size_t bigAnswerBytes = 32 << 20;
  explicit Listening(RemoteListener::Limits limits = RemoteListener::defaultLimits) {
    RemoteListener::Handlers handlers;
    handlers.delay = [this](const std::string&) {
      ++delays;
      return std::chrono::steady_clock::duration(delay.load());
    };
    handlers.answer = [](const Request& r, std::optional<std::string_view> authorization, const std::string&) {
      // More than the socket buffers hold: a client that does not read keeps it busy.
      if (r.path == "/big") return RemoteAPI::response(200, "text/plain", std::string(bigAnswerBytes, 'x'));
      if (authorization == "Bearer right") return RemoteAPI::response(200, "text/plain", "state\n");
      return RemoteAPI::response(401, "text/plain", "no\n");
    };
    auto listener = RemoteListener::open(io_, {.address = "127.0.0.1", .port = 0, .limits = limits}, std::move(handlers));
    EXPECT_TRUE(listener) << listener.error();
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Listening() {
    asio::post(io_, [this] { listener_.reset(); });
    work_.reset();
    thread_.join();
  }
  std::uint16_t port() const { return listener_->port(); }
  std::size_t refused() {
    std::atomic<std::size_t> n{0};
    std::atomic<bool> done{false};
    asio::post(io_, [&] {
      n = listener_->refusedConnections();
      done = true;
    });
    while (!done) std::this_thread::sleep_for(1ms);
    return n;
  }

  std::atomic<int> delays{0};
  std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<RemoteListener> listener_;
  std::thread thread_;
};

// On loopback, Host must name the listener: a web page cannot reach it through a name of its own.
TEST(RemoteListener, HostCheckOnLoopback) {
  Listening server;
  const std::string port = std::to_string(server.port());
  struct Row {
    std::string name;
    std::string head;
    std::string_view status;
  };
  const Row rows[] = {
      {"the address", "Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"localhost", "Host: localhost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"localhost in capitals", "Host: LocalHost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"[::1]", "Host: [::1]:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"another name", "Host: evil.example:" + port + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"another port", "Host: 127.0.0.1:1\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"no port", "Host: 127.0.0.1\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"no Host", "", "HTTP/1.1 400 Bad Request"},
      {"two", "Host: 127.0.0.1:" + port + "\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client c(server.port());
    ASSERT_TRUE(c.connected());
    c.send("GET /state HTTP/1.1\r\n" + row.head + "Authorization: Bearer right\r\n\r\n");
    EXPECT_EQ(statusLine(c.readAll()), row.status);
  }
  EXPECT_EQ(server.delays, 0);  // none of these refused credentials
}

// Only a refusal of credentials waits; the right token is answered without asking, whatever the
// peer sent before.
TEST(RemoteListener, OnlyRefusalsWait) {
  Listening server;
  server.delay = 50ms;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Row {
    std::string_view authorization;
    std::string_view status;
    int delays;  // asked so far
  };
  const Row rows[] = {
      {"Bearer wrong", "HTTP/1.1 401 Unauthorized", 1},
      {"Bearer right", "HTTP/1.1 200 OK", 1},
      {"", "HTTP/1.1 401 Unauthorized", 2},
      {"Bearer right", "HTTP/1.1 200 OK", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.authorization));
    Client c(server.port());
    c.send(request(host, row.authorization));
    EXPECT_EQ(statusLine(c.readAll()), row.status);
    EXPECT_EQ(server.delays, row.delays);
  }
}

// At the limit, a client that has sent nothing gives way; with every connection busy, a new
// client is refused at once (503) rather than left waiting. A client that has its answer and keeps
// its side open gives way too.
TEST(RemoteListener, IdleGiveWayBusyRefuseAtOnce) {
  Listening server({.maxConnections = 2, .requestTimeout = 30s});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  {
    Client idle1(server.port()), idle2(server.port());
    std::this_thread::sleep_for(50ms);  // both accepted
    Client probe(server.port());
    probe.send(request(host));
    EXPECT_EQ(statusLine(probe.readAll()), "HTTP/1.1 200 OK");
    EXPECT_EQ(idle1.readAll(), "");  // closed to make room
    Client answered(server.port());
    answered.send(request(host));
    EXPECT_EQ(answered.statusLine(), "HTTP/1.1 200 OK");  // and keeps its side open
    Client next(server.port());
    next.send(request(host));
    EXPECT_EQ(statusLine(next.readAll()), "HTTP/1.1 200 OK");
  }
  std::this_thread::sleep_for(100ms);  // the connections of those clients end
  // Two clients that do not read their large answers: both connections busy writing.
  Client busy1(server.port()), busy2(server.port());
  busy1.send("GET /big HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  busy2.send("GET /big HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // both answers under way
  Client refused(server.port());
  EXPECT_EQ(statusLine(refused.readAll()), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(server.refused(), 1u);
}

}  // namespace
}  // namespace quorel
