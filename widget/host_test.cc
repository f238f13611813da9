// The widget host against the real server on loopback (127.0.0.1 only), with a state file of its
// own in a temporary folder.
#include "widget/host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/file.h"

namespace quorel {
namespace {

std::string stateJSON(std::string_view output) {
  PublicState s;
  s.apps = {{"org.example.player", "Player", 40, false, true}};
  s.output = std::string(output);
  s.macVolume = 30;
  return s.encode();
}

// A temporary folder holding state.json, removed at the end.
class StateFolder {
 public:
  StateFolder()
      : dir_(std::filesystem::temp_directory_path() /
             ("quorel-host-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~StateFolder() { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "state.json"; }
  void write(std::string_view output) const { ASSERT_TRUE(fs::writeFileAtomically(file(), stateJSON(output))); }

 private:
  std::filesystem::path dir_;
};

// A host on a free loopback port, served on its own thread for the test's lifetime.
class Running {
 public:
  explicit Running(const StateFolder& folder, Host::Limits limits = Host::defaultLimits, std::size_t threads = 1) {
    Host::Options options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.limits = limits;
    options.stateFile = folder.file();
    options.threads = threads;
    auto opened = Host::open(std::move(options));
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
  // Everything until the host closes the connection ("" when it closed without a word).
  std::string readAll() {
    std::string out = std::exchange(pending_, {});
    while (readSome(out)) {
    }
    return out;
  }
  // One response with its Content-Length body; "" when the connection ended first.
  std::string readResponse() {
    for (;;) {
      const auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = pending_.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(pending_.substr(at + 16)) : 0;
        if (pending_.size() >= end + 4 + length) {
          std::string response = pending_.substr(0, end + 4 + length);
          pending_.erase(0, response.size());
          return response;
        }
      }
      if (!readSome(pending_)) return "";
    }
  }
  // The bytes up to and including `text`, once it has arrived; "" when the connection ended first.
  std::string readUntil(std::string_view text) {
    std::size_t at;
    while ((at = pending_.find(text)) == std::string::npos) {
      if (!readSome(pending_)) return "";
    }
    std::string got = pending_.substr(0, at + text.size());
    pending_.erase(0, got.size());
    return got;
  }

 private:
  bool readSome(std::string& out) {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string pending_;
};

std::string request(std::string_view target, std::uint16_t port, std::string_view extra = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         std::string(extra) + "\r\n";
}

std::string roundTrip(std::uint16_t port, std::string_view bytes) {
  Client c(port);
  EXPECT_TRUE(c.connected());
  c.send(bytes);
  return c.readAll();
}

std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST(WidgetHost, RoutesOverTheNetwork) {
  StateFolder folder;
  folder.write("Desk speakers");
  Running server(folder);
  const std::uint16_t port = server.host().port();
  struct Row {
    std::string bytes;
    std::string status;
    std::string contains;
  };
  const Row rows[] = {
      {request("/", port, "Connection: close\r\n"), "HTTP/1.1 200 OK", "Desk speakers"},
      {request("/gallery", port, "Connection: close\r\n"), "HTTP/1.1 200 OK", "AirPods Pro"},
      {"GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request",
       "Quorel widget host"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "Malformed request line."},
      // Answered at once: the host does not wait for the rest (the deadline here is 5 s; the
      // client would give up after 20).
      {"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", "HTTP/1.1 400 Bad Request", "Malformed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    const std::string response = roundTrip(port, row.bytes);
    EXPECT_EQ(statusLine(response), row.status);
    EXPECT_NE(response.find(row.contains), std::string::npos);
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
  }
  // A client that stops sending with part of a request gets 400.
  Client c(port);
  c.send("GET / HTTP/1.1\r\nHost: x");
  c.finishSending();
  EXPECT_EQ(statusLine(c.readAll()), "HTTP/1.1 400 Bad Request");
}

// Connections stay open between requests (pipelined ones too) unless the client says otherwise;
// a HEAD request gets the head alone.
TEST(WidgetHost, KeepAlive) {
  StateFolder folder;
  folder.write("Desk speakers");
  Running server(folder, {}, 2);  // connections handed to a second worker too
  const std::uint16_t port = server.host().port();
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send(request("/", port));
  const std::string first = c.readResponse();
  EXPECT_EQ(statusLine(first), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
  c.send(request("/snapshot", port) + request("/nope", port) + "HEAD /gallery HTTP/1.1\r\nHost: localhost:" +
         std::to_string(port) + "\r\n\r\n" + request("/placeholder", port, "Connection: close\r\n"));
  EXPECT_EQ(statusLine(c.readResponse()), "HTTP/1.1 200 OK");
  EXPECT_EQ(statusLine(c.readResponse()), "HTTP/1.1 404 Not Found");
  const std::string head = c.readUntil("\r\n\r\n");
  EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
  EXPECT_TRUE(head.ends_with("Connection: keep-alive\r\n\r\n")) << head;
  const std::string last = c.readAll();  // the body-less HEAD answer, then the last one, then the close
  EXPECT_EQ(statusLine(last), "HTTP/1.1 200 OK");
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(last.find("AirPods Pro"), std::string::npos);
}

TEST(WidgetHost, RequestSizeLimit) {
  StateFolder folder;
  Running server(folder, {.maxConnections = 4, .maxRequestBytes = 1024, .requestTimeout = std::chrono::seconds(30)});
  const std::uint16_t port = server.host().port();
  const std::string head = "GET /snapshot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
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
    std::string bytes = row.complete ? padded(row.bytes) : head + std::string(row.bytes, 'z');
    if (row.complete) {
      ASSERT_EQ(bytes.size(), row.bytes);
    }
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(bytes);
    EXPECT_EQ(statusLine(c.readAll()), row.status);
  }
  EXPECT_EQ(Host::defaultLimits.maxRequestBytes, 16u * 1024);
}

TEST(WidgetHost, SlowAndIdleConnectionsAreClosed) {
  StateFolder folder;
  Running server(folder,
                 {.maxConnections = 4, .maxRequestBytes = 16 * 1024, .requestTimeout = std::chrono::milliseconds(200)});
  const std::uint16_t port = server.host().port();
  for (std::string_view partial : {std::string_view(""), std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")}) {
    SCOPED_TRACE(partial);
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(partial);
    EXPECT_EQ(c.readAll(), "");  // closed without an answer
  }
  // Idle after an answer: closed too.
  Client c(port);
  c.send(request("/gallery", port));
  EXPECT_EQ(statusLine(c.readResponse()), "HTTP/1.1 200 OK");
  EXPECT_EQ(c.readAll(), "");
  EXPECT_EQ(statusLine(roundTrip(port, request("/gallery", port, "Connection: close\r\n"))), "HTTP/1.1 200 OK");
  EXPECT_EQ(Host::defaultLimits.requestTimeout, std::chrono::seconds(5));
}

// At the connection limit, connections that wait for a request give way to new ones (which one
// is decided by `HttpConnections::Waiters`); event streams never do. Every well-formed request is answered.
TEST(WidgetHost, WaitingConnectionsGiveWay) {
  StateFolder folder;
  folder.write("First");
  Running server(folder, {.maxConnections = 4, .maxRequestBytes = 16 * 1024, .requestTimeout = std::chrono::seconds(30)});
  const std::uint16_t port = server.host().port();
  Client stream1(port), stream2(port);
  for (Client* s : {&stream1, &stream2}) {
    s->send(request("/events?v=1", port));
    EXPECT_NE(s->readUntil("retry: 2000\n\n"), "");
  }
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 6; ++i) {
    holders.push_back(std::make_unique<Client>(port));
    if (i % 2 == 1) holders.back()->send("GET / HT");
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Client probe(port);
    ASSERT_TRUE(probe.connected());
    probe.send(request("/placeholder", port, "Connection: close\r\n"));
    EXPECT_EQ(statusLine(probe.readAll()), "HTTP/1.1 200 OK");
  }
  EXPECT_LE(server.host().peakConnections(), 5u);  // the limit, and the newcomer that made room
  // The streams still follow the state.
  folder.write("Second");
  for (Client* s : {&stream1, &stream2}) EXPECT_NE(s->readUntil("data: 2\n\n"), "");
}

TEST(WidgetHost, ConnectionLimitFromTheDescriptorLimit) {
  struct Row {
    std::uint64_t descriptors;
    std::size_t connections;
  };
  for (const Row& row : {Row{32, 4}, Row{40, 8}, Row{1024, 992}, Row{20000, 4096}, Row{0, 4}}) {
    SCOPED_TRACE(row.descriptors);
    EXPECT_EQ(Host::connectionLimit(row.descriptors), row.connections);
  }
  StateFolder folder;
  Running server(folder, {}, 0);
  EXPECT_GE(server.host().maxConnections(), 4u);
  EXPECT_EQ(server.host().threads(), std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, Host::maxAutoThreads));
}

// The host follows the state file: a live page's event stream tells of each change, including a
// file renamed into place, and the pages show the new state.
TEST(WidgetHost, FollowsTheStateFile) {
  StateFolder folder;
  folder.write("First");
  Running server(folder, {}, 2);  // every worker hears of each reading, in the same order
  const std::uint16_t port = server.host().port();
  EXPECT_NE(roundTrip(port, request("/", port, "Connection: close\r\n")).find("data-events=\"/events?v=1\""),
            std::string::npos);
  Client events(port);
  events.send(request("/events?v=1", port));
  const std::string start = events.readUntil("retry: 2000\n\n");
  EXPECT_EQ(statusLine(start), "HTTP/1.1 200 OK");
  EXPECT_NE(start.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  folder.write("Second");  // written beside and renamed into place
  EXPECT_NE(events.readUntil("\n\n").find("data: 2\n\n"), std::string::npos);
  EXPECT_NE(roundTrip(port, request("/", port, "Connection: close\r\n")).find("Second"), std::string::npos);
  std::filesystem::remove(folder.file());
  EXPECT_NE(events.readUntil("\n\n").find("data: 3\n\n"), std::string::npos);
  EXPECT_NE(roundTrip(port, request("/", port, "Connection: close\r\n")).find("Open Quorel"), std::string::npos);
  // A page that is already out of date hears so at once.
  Client late(port);
  late.send(request("/events?v=1", port));
  EXPECT_NE(late.readUntil("data: 3\n\n"), "");
}

TEST(WidgetHost, OpenChecksTheAddress) {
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
    auto host = Host::open(options);
    ASSERT_EQ(host.has_value(), row.opens);
    if (row.opens) {
      EXPECT_TRUE((*host)->isLoopback());
      EXPECT_EQ((*host)->url(), "http://127.0.0.1:" + std::to_string((*host)->port()) + "/");
      // A second host on the same port fails with the reason.
      options.port = (*host)->port();
      auto again = Host::open(options);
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
