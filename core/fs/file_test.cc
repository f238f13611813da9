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

// Nothing stalls the bounded read: FIFOs and devices are refused at once, large files before a
// byte is read.
TEST_F(FileTest, BoundedReadOutcomes) {
  ASSERT_TRUE(writeFileAtomically(dir_ / "small", "12345"));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  std::filesystem::create_symlink(dir_ / "small", dir_ / "link");
  {
    // A sparse file far over the limit: refused by its size.
    const int fd = ::open((dir_ / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 200 << 20), 0);
    ::close(fd);
  }
  struct Row {
    std::string name;
    std::size_t limit;
    std::expected<std::string, std::error_code> want;
  };
  const Row rows[] = {
      {"small", 5, "12345"},
      {"small", 4, std::unexpected(make_error_code(FileError::tooLarge))},
      {"link", 16, "12345"},
      {"fifo", 16, std::unexpected(make_error_code(FileError::notRegularFile))},
      {"zero", 16, std::unexpected(make_error_code(FileError::notRegularFile))},
      {"huge", 1 << 20, std::unexpected(make_error_code(FileError::tooLarge))},
      {"", 16, std::unexpected(make_error_code(FileError::notRegularFile))},  // the folder itself
      {"none", 16, std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " limit " + std::to_string(row.limit));
    EXPECT_EQ(readRegularFile(row.name.empty() ? dir_ : dir_ / row.name, row.limit), row.want);
  }
  EXPECT_EQ(make_error_code(FileError::tooLarge).message(), "larger than the size limit");
}

// A pipe has no size: the limit is found while reading, one byte past it.
TEST_F(FileTest, ReadAtMostStopsAtTheLimit) {
  for (std::size_t bytes : {0u, 10u, 11u, 100'000u}) {
    SCOPED_TRACE(bytes);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string sent(bytes, 'x');
    // Written from a second descriptor set so that the pipe buffer never blocks the test: at most
    // 64 KiB fit, and the reader stops after 11 bytes anyway.
    const std::size_t fits = std::min<std::size_t>(bytes, 4096);
    ASSERT_EQ(::write(fds[1], sent.data(), fits), static_cast<ssize_t>(fits));
    ::close(fds[1]);
    auto got = readAtMost(fds[0], 10);
    ::close(fds[0]);
    if (bytes <= 10) {
      EXPECT_EQ(got, sent);
    } else {
      EXPECT_EQ(got, std::unexpected(make_error_code(FileError::tooLarge)));
    }
  }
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
