#include "core/fs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorel::fs {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorel-file-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileTest, WritesAtomicallyWithModeAndReadsBack) {
  auto path = dir_ / "a.json";
  ASSERT_TRUE(writeFileAtomically(path, "first"));
  ASSERT_TRUE(writeFileAtomically(path, "second", 0600));
  EXPECT_EQ(readFile(path), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FileTest, FailuresLeaveNothingBehind) {
  auto target = dir_ / "sub";
  std::filesystem::create_directories(target / "inner");  // renaming a file over a non-empty folder fails
  auto r = writeFileAtomically(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  EXPECT_FALSE(writeFileAtomically(dir_ / "missing" / "a", "x"));
}

TEST_F(FileTest, ReadErrors) {
  EXPECT_EQ(readFile(dir_ / "none").error(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(readFile(dir_).error(), std::make_error_code(std::errc::is_a_directory));
  ASSERT_TRUE(writeFileAtomically(dir_ / "empty", ""));
  EXPECT_EQ(readFile(dir_ / "empty"), "");
}

}  // namespace
}  // namespace quorel::fs

namespace quorel::fs {
namespace {

TEST(Descriptor, ClosesWhatItOwnsOnce) {
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Descriptor fd(raw);
    Descriptor moved(std::move(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));
  Descriptor kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int given = kept.release();
  kept.reset();
  EXPECT_TRUE(isOpen(given));
  ::close(given);
}

}  // namespace
}  // namespace quorel::fs
