#include "mixer/control/server.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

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

}  // namespace
}  // namespace quorel
