#include "panel/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorel {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("quorel/panel"));
};

// A second panel hands its wish to the first and ends; a hidden start (login) asks for nothing.
TEST_F(SingleInstanceTest, ASecondLaunchShowsTheFirstWindow) {
  SingleInstance first(path);
  ASSERT_TRUE(first.claim(SingleInstance::Ask::show)) << first.error().toStdString();
  QSignalSpy shown(&first, &SingleInstance::showRequested);

  SingleInstance second(path);
  EXPECT_FALSE(second.claim(SingleInstance::Ask::show));
  EXPECT_TRUE(second.error().isEmpty());
  ASSERT_TRUE(shown.wait(2000));

  SingleInstance hidden(path);
  EXPECT_FALSE(hidden.claim(SingleInstance::Ask::nothing));
  EXPECT_FALSE(shown.wait(300));
  EXPECT_EQ(shown.count(), 1);
}

// The guard goes with its panel; a socket file left by a crash does not stop the next panel.
TEST_F(SingleInstanceTest, TheNextPanelAfterAnEndOrACrashIsTheFirstAgain) {
  {
    SingleInstance first(path);
    ASSERT_TRUE(first.claim(SingleInstance::Ask::show));
  }
  SingleInstance next(path);
  EXPECT_TRUE(next.claim(SingleInstance::Ask::show)) << next.error().toStdString();
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  // A Unix socket bound and never closed by its listener, as a killed panel leaves it.
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("quorel"))));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string file = path.toStdString();
  ASSERT_LT(file.size(), sizeof address.sun_path);
  std::copy(file.begin(), file.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(path));
  SingleInstance next(path);
  EXPECT_TRUE(next.claim(SingleInstance::Ask::show)) << next.error().toStdString();
  SingleInstance later(path);
  EXPECT_FALSE(later.claim(SingleInstance::Ask::show));
}

}  // namespace
}  // namespace quorel
