#include "mixer/control/server.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "mixer/control/client.h"

namespace quorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A server on a private folder, served by its own thread; answers "echo:<line>".
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("quorel-control-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    socket_ = folder_ / "quorel" / "control";
  }
  void TearDown() override {
    stop();
    std::filesystem::remove_all(folder_);
  }

  void start(ControlServer::Limits limits = {}) {
    std::filesystem::create_directories(folder_);
    auto server = ControlServer::open(
        io_, socket_, [](std::string_view line) { return "echo:" + std::string(line); },
        [this](std::string_view line) { log_.emplace_back(line); }, limits);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    thread_ = std::thread([this] { io_.run(); });
  }
  // A server whose handler keeps a connection open on "watch" (and says "watching"), and
  // echoes other lines.
  void startWatching(ControlServer::Limits limits = ControlServer::defaultLimits) {
    std::filesystem::create_directories(folder_);
    ControlServer::Handlers handlers;
    handlers.answer = [this](ControlServer::ConnectionId id, std::string_view line) {
      if (line == "watch") {
        server_->keepOpen(id);
        watcher_ = id;
        return std::string("watching");
      }
      return "echo:" + std::string(line);
    };
    auto server = ControlServer::open(io_, socket_, std::move(handlers),
                                      [this](std::string_view line) { log_.emplace_back(line); }, limits);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    thread_ = std::thread([this] { io_.run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] { server_.reset(); });
    work_.reset();
    thread_.join();
  }

  std::filesystem::path folder_, socket_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<ControlServer> server_;
  std::thread thread_;
  std::vector<std::string> log_;
  std::atomic<ControlServer::ConnectionId> watcher_{0};
};

// Reads lines from `c` until `count` have come or nothing comes for `patience`.
std::vector<std::string> receiveLines(ControlConnection& c, std::size_t count,
                                      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  std::vector<std::string> got;
  while (got.size() < count) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
    auto lines = c.receive();
    if (!lines) break;
    got.insert(got.end(), lines->begin(), lines->end());
  }
  return got;
}

// Whether the server closed `c` (within `patience`); lines still on their way are read first.
bool closedByServer(ControlConnection& c, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  for (;;) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
    if (!c.receive()) return true;
  }
}

TEST_F(ControlServerTest, AnswersEachLineAndIsPrivate) {
  start();
  EXPECT_EQ(controlRequest(socket_, R"({"status":true})"), R"(echo:{"status":true})");
  struct stat st {};
  ASSERT_EQ(::stat(socket_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ControlServerTest, NothingRunning) {
  auto answer = controlRequest(socket_, "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ControlError::Kind::notRunning);
}

TEST_F(ControlServerTest, RefusesOversizedRequestsAndKeepsServing) {
  start({.maxConnections = 4, .maxRequestBytes = 100});
  auto big = controlRequest(socket_, std::string(500, 'x'));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(*big, R"({"ok":false,"error":"request too large: at most 100 bytes"})");
  EXPECT_EQ(controlRequest(socket_, "small"), "echo:small");
}

TEST_F(ControlServerTest, SilentPeersAreClosedAndOthersServed) {
  start({.maxConnections = 2, .requestTimeout = 200ms, .idleTimeout = 300ms});
  // Two silent peers fill the slots; a third is served once they are closed (generous bound).
  auto silent = [this] {
    auto r = controlRequest(socket_, "", 5s);  // an empty line asks nothing: no answer comes
    return r;
  };
  std::thread a(silent), b(silent);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(controlRequest(socket_, "third", 5s), "echo:third");
  a.join();
  b.join();
}

TEST_F(ControlServerTest, SecondServerOnTheSameSocketIsRefused) {
  start();
  asio::io_context other;
  auto second = ControlServer::open(other, socket_, [](std::string_view) { return std::string(); }, nullptr);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("another mixer is running"), std::string::npos) << second.error();
}

TEST_F(ControlServerTest, StaleSocketIsReplaced) {
  // A socket file left behind by a mixer that crashed: bound once, closed, never removed.
  std::filesystem::create_directories(socket_.parent_path());
  {
    asio::io_context first;
    asio::local::stream_protocol::acceptor stale(first, asio::local::stream_protocol::endpoint(socket_.string()));
  }
  ASSERT_TRUE(std::filesystem::is_socket(socket_));
  start();
  EXPECT_EQ(controlRequest(socket_, "x"), "echo:x");
}

TEST_F(ControlServerTest, FolderChecks) {
  std::filesystem::create_directories(folder_ / "open");
  ::chmod((folder_ / "open").c_str(), 0755);
  ASSERT_TRUE(privateFolder(folder_ / "open"));
  struct stat st {};
  ::stat((folder_ / "open").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::create_directory_symlink(folder_ / "open", folder_ / "link");
  auto link = privateFolder(folder_ / "link");
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("not a folder"), std::string::npos);
}

// A process of another user that reaches the socket is refused without an answer.
TEST_F(ControlServerTest, OtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  ::chmod(socket_.parent_path().c_str(), 0711);
  ::chmod(socket_.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    auto answer = controlRequest(socket_, "hello", 2s);
    ::_exit(answer ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  stop();
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("refused a control connection from uid 65534"), std::string::npos);
}

// Lines pushed while the peer writes requests all arrive, in order, and so do all answers: the
// reader and the writer of a connection do not take turns.
TEST_F(ControlServerTest, PushesWhileThePeerWritesLoseNothing) {
  startWatching();
  auto c = ControlConnection::open(socket_);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_TRUE(c->send("watch"));
  ASSERT_EQ(receiveLines(*c, 1), std::vector<std::string>{"watching"});
  constexpr int requests = 3000, pushes = 3000;
  std::thread pusher([this] {
    for (int i = 0; i < pushes; ++i) {
      asio::post(io_, [this, i] { server_->push(watcher_, "p" + std::to_string(i)); });
      if (i % 16 == 0) std::this_thread::yield();
    }
  });
  std::vector<std::string> got;
  for (int i = 0; i < requests; ++i) {
    ASSERT_TRUE(c->send("r" + std::to_string(i)));
    if (i % 64 == 0) {  // take what has come meanwhile, as a bridge does
      auto lines = c->receive();
      ASSERT_TRUE(lines) << lines.error();
      got.insert(got.end(), lines->begin(), lines->end());
    }
  }
  pusher.join();
  auto rest = receiveLines(*c, requests + pushes - got.size());
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(requests + pushes));
  int nextAnswer = 0, nextPush = 0;
  for (const std::string& line : got) {
    if (line.starts_with("echo:r")) {
      EXPECT_EQ(line, "echo:r" + std::to_string(nextAnswer++));
    } else {
      EXPECT_EQ(line, "p" + std::to_string(nextPush++));
    }
  }
  EXPECT_EQ(nextAnswer, requests);
  EXPECT_EQ(nextPush, pushes);
}

// At the limit, connections that have sent nothing give way to new ones (the oldest first), while a
// peer kept open on purpose stays and still hears what is pushed to it.
TEST_F(ControlServerTest, IdleConnectionsGiveWayKeptOnesStay) {
  ControlServer::Limits limits = ControlServer::defaultLimits;
  limits.maxConnections = 4;
  limits.requestTimeout = std::chrono::seconds(60);  // nothing closes on time here
  startWatching(limits);
  auto watcher = ControlConnection::open(socket_);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->send("watch"));
  ASSERT_EQ(receiveLines(*watcher, 1), std::vector<std::string>{"watching"});
  // Three idle connections fill the slots; three more take their places, oldest first.
  std::vector<ControlConnection> idle;
  for (int i = 0; i < 6; ++i) {
    auto c = ControlConnection::open(socket_);
    ASSERT_TRUE(c);
    idle.push_back(std::move(*c));
    std::this_thread::sleep_for(20ms);  // an order of arrival for the server to keep
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(controlRequest(socket_, "q" + std::to_string(i), 5s), "echo:q" + std::to_string(i));
  }
  for (std::size_t i = 0; i < 4; ++i) {  // the three first, and one for the requests
    SCOPED_TRACE("idle connection " + std::to_string(i));
    EXPECT_TRUE(closedByServer(idle[i]));
  }
  asio::post(io_, [this] { server_->push(watcher_, "still here"); });
  EXPECT_EQ(receiveLines(*watcher, 1), std::vector<std::string>{"still here"});
  std::atomic<std::size_t> shed{0};
  asio::post(io_, [this, &shed] { shed = server_->shedConnections(); });
  stop();
  EXPECT_GE(shed.load(), 4u);
}

// A new connection that sends nothing has the short request timeout, not the idle one given to a
// peer between requests.
TEST_F(ControlServerTest, SilentNewConnectionsHaveTheRequestTimeout) {
  startWatching({.maxConnections = 8, .requestTimeout = 100ms, .idleTimeout = 60s});
  auto silent = ControlConnection::open(socket_);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(closedByServer(*silent, 10s));
  EXPECT_EQ(controlRequest(socket_, "after"), "echo:after");
}

// A peer that writes requests and reads no answers is not read on without end: the server's
// queue for it stays bounded, and it is closed once it takes nothing for the request timeout.
TEST_F(ControlServerTest, APeerThatReadsNothingIsBounded) {
  std::atomic<int> answered{0};
  std::filesystem::create_directories(folder_);
  auto server = ControlServer::open(
      io_, socket_,
      [&answered](std::string_view) {
        ++answered;
        return std::string(1000, 'a');
      },
      nullptr, {.maxConnections = 8, .requestTimeout = 300ms, .maxQueuedBytes = 16 * 1024});
  ASSERT_TRUE(server) << server.error();
  server_ = std::move(*server);
  thread_ = std::thread([this] { io_.run(); });
  auto c = ControlConnection::open(socket_);
  ASSERT_TRUE(c);
  // Far more answers than the queue and the socket buffers hold; the peer stops being read, so
  // sending fails (or it is closed) long before all are answered.
  constexpr int requests = 100000;
  for (int i = 0; i < requests; ++i) {
    if (!c->send("x", 2s)) break;
  }
  EXPECT_LT(answered.load(), requests);
  EXPECT_TRUE(closedByServer(*c, 10s));
  stop();  // before `answered` goes
}

}  // namespace
}  // namespace quorel
