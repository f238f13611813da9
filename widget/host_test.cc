// The widget host against the real server on loopback (127.0.0.1 only).
#include "widget/host.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>
#include <thread>
#include <vector>

namespace quorel {
namespace {

PublicState fileState() {
  PublicState s;
  s.apps = {{"org.example.player", "Player", 40, false, true}};
  s.output = "Desk speakers";
  s.macVolume = 30;
  return s;
}

// A host on a free loopback port, served on its own thread for the test's lifetime.
class Running {
 public:
  explicit Running(Host::Limits limits = {}) {
    Provider provider([] { return std::chrono::system_clock::now(); }, [] { return fileState(); });
    auto opened = Host::open({.address = "127.0.0.1", .port = 0, .family = WidgetFamily::medium, .limits = limits},
                             std::move(provider));
    if (!opened) throw std::runtime_error(opened.error());
    host_ = std::move(*opened);
    thread_ = std::thread([this] { host_->run(); });
  }
  ~Running() {
    host_->stop();
    thread_.join();
  }
  Host& host() { return *host_; }

 private:
  std::unique_ptr<Host> host_;
  std::thread thread_;
};

// A blocking client socket. Reads give up after 20 s so that a broken host fails the test
// instead of hanging it; no result depends on that time.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finishSending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the host closes the connection.
  std::string readAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string exchange(std::uint16_t port, std::string_view request) {
  Client c(port);
  EXPECT_TRUE(c.connected());
  c.send(request);
  return c.readAll();
}

std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string body(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

TEST(WidgetHost, Routes) {
  Running server;
  const std::uint16_t port = server.host().port();
  struct Row {
    std::string request;
    std::string status;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
       {"data-family=\"medium\"", "Desk speakers", "href=\"quorel://toggle-mute?app=org.example.player\"",
        "<meta http-equiv=\"refresh\" content=\"9"},
       {"AirPods Pro"}},
      {"GET /?family=small HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"data-family=\"small\"", "Player"}, {"class=\"pill"}},
      {"GET /?family=huge HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {"Unknown family"}, {}},
      {"GET /snapshot HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Desk speakers"}, {"http-equiv=\"refresh\""}},
      {"GET /snapshot?preview=1&family=large HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       {"AirPods Pro", "data-family=\"large\""}, {"Desk speakers"}},
      {"GET /snapshot?preview=0 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"Desk speakers"}, {}},
      {"GET /snapshot?preview=maybe HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {}, {}},
      {"GET /placeholder?family=small HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", {"AirPods Pro"}, {"Desk speakers"}},
      {"GET /gallery HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       {"data-family=\"small\"", "data-family=\"medium\"", "data-family=\"large\"", "AirPods Pro"},
       {"Desk speakers"}},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", {}, {}},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 400 Bad Request", {"GET and HEAD"}, {}},
      {"get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", {}, {}},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", {"Incomplete or malformed"}, {}},  // then the client stops
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(row.request);
    c.finishSending();
    const std::string response = c.readAll();
    EXPECT_EQ(statusLine(response), row.status);
    for (const auto& text : row.contains) EXPECT_NE(response.find(text), std::string::npos) << text;
    for (const auto& text : row.lacks) EXPECT_EQ(response.find(text), std::string::npos) << text;
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
  }

  // HEAD: the same head as GET, without the body.
  const std::string get = exchange(port, "GET /gallery HTTP/1.1\r\n\r\n");
  const std::string head = exchange(port, "HEAD /gallery HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head, get.substr(0, get.size() - body(get).size()));
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body(get).size()) + "\r\n"), std::string::npos);
}

// The page's refresh is the time left until the timeline's reload, in whole seconds rounded up.
TEST(WidgetHost, RefreshFollowsTheReloadTime) {
  const TimePoint t0 = TimePoint{} + std::chrono::hours(500'000);
  Provider provider([t0] { return t0; }, [] { return std::nullopt; });
  struct Row {
    std::chrono::milliseconds answeredAfter;
    std::string refresh;
  };
  for (const Row& row : {Row{std::chrono::milliseconds(0), "900"}, Row{std::chrono::milliseconds(800), "900"},
                         Row{std::chrono::milliseconds(1000), "899"}, Row{std::chrono::seconds(2000), "1"}}) {
    SCOPED_TRACE(row.refresh);
    const std::string response =
        hostResponse(provider, WidgetFamily::small, Request{"GET", "/", {}, ""}, t0 + row.answeredAfter);
    EXPECT_NE(response.find("<meta http-equiv=\"refresh\" content=\"" + row.refresh + "\">"), std::string::npos);
    EXPECT_NE(response.find("Open Quorel to see your mix here."), std::string::npos);
  }
}

TEST(WidgetHost, RequestSizeLimit) {
  Running server({.maxRequestBytes = 1024, .requestTimeout = std::chrono::seconds(30), .maxConnections = 4});
  const std::uint16_t port = server.host().port();
  const std::string head = "GET /snapshot HTTP/1.1\r\n";
  // One long header line brings the request to exactly `total` bytes, blank line included.
  const auto padded = [&](std::size_t total) { return head + "X: " + std::string(total - head.size() - 7, 'a') + "\r\n\r\n"; };
  struct Row {
    std::size_t bytes;
    std::string status;
    bool complete;  // whether the request ends with its blank line
  };
  for (const Row& row : {Row{1024, "HTTP/1.1 200 OK", true}, Row{1025, "HTTP/1.1 400 Bad Request", true},
                         Row{50'000, "HTTP/1.1 400 Bad Request", false}, Row{2048, "HTTP/1.1 400 Bad Request", true}}) {
    SCOPED_TRACE(row.bytes);
    std::string request = row.complete ? padded(row.bytes) : head + std::string(row.bytes, 'z');
    if (row.complete) {
      ASSERT_EQ(request.size(), row.bytes);
    }
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(request);
    const std::string response = c.readAll();
    EXPECT_EQ(statusLine(response), row.status);
  }
  EXPECT_EQ(Host::Limits{}.maxRequestBytes, 16u * 1024);
}

TEST(WidgetHost, SlowRequestsAreClosed) {
  Running server({.maxRequestBytes = 16 * 1024, .requestTimeout = std::chrono::milliseconds(200), .maxConnections = 4});
  const std::uint16_t port = server.host().port();
  for (std::string_view partial : {std::string_view(""), std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")}) {
    SCOPED_TRACE(partial);
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(partial);
    EXPECT_EQ(c.readAll(), "");  // closed without an answer
  }
  // The host still answers afterwards.
  EXPECT_EQ(statusLine(exchange(port, "GET /gallery HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(Host::Limits{}.requestTimeout, std::chrono::seconds(5));
}

// Connections beyond the limit wait until one ends; every client is answered in the end.
TEST(WidgetHost, ConnectionLimit) {
  struct Row {
    std::size_t limit;
    std::size_t clients;
  };
  for (const Row& row : {Row{2, 6}, Row{Host::Limits{}.maxConnections, 70}}) {
    SCOPED_TRACE(row.limit);
    Running server({.maxRequestBytes = 16 * 1024, .requestTimeout = std::chrono::seconds(30), .maxConnections = row.limit});
    const std::uint16_t port = server.host().port();
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < row.clients; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(clients.back()->connected());
    }
    for (auto& c : clients) c->send("GET /placeholder HTTP/1.1\r\n\r\n");
    for (auto& c : clients) {
      EXPECT_EQ(statusLine(c->readAll()), "HTTP/1.1 200 OK");
      c.reset();  // closing lets the host finish that connection and take the next
    }
    EXPECT_LE(server.host().peakConnections(), row.limit);
    EXPECT_GE(server.host().peakConnections(), 1u);
  }
  EXPECT_EQ(Host::Limits{}.maxConnections, 64u);
}

TEST(WidgetHost, OpenChecksTheAddress) {
  Provider provider([] { return TimePoint{}; }, [] { return std::nullopt; });
  struct Row {
    std::string address;
    bool opens;
    std::string error;
  };
  for (const Row& row : {Row{"127.0.0.1", true, ""}, Row{"localhost", false, "not an IP address: localhost"},
                         Row{"300.1.1.1", false, "not an IP address"}}) {
    SCOPED_TRACE(row.address);
    Host::Options options;
    options.address = row.address;
    options.port = 0;
    auto host = Host::open(options, provider);
    ASSERT_EQ(host.has_value(), row.opens);
    if (row.opens) {
      EXPECT_TRUE((*host)->isLoopback());
      EXPECT_EQ((*host)->url(), "http://127.0.0.1:" + std::to_string((*host)->port()) + "/");
      // A second host on the same port fails with the reason.
      options.port = (*host)->port();
      auto again = Host::open(options, provider);
      ASSERT_FALSE(again.has_value());
      EXPECT_NE(again.error().find("cannot listen on 127.0.0.1 port"), std::string::npos) << again.error();
    } else {
      EXPECT_NE(host.error().find(row.error), std::string::npos) << host.error();
    }
  }
  EXPECT_EQ(Host::defaultAddress, "127.0.0.1");
}

}  // namespace
}  // namespace quorel
