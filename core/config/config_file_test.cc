#include "core/config/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs/file.h"

namespace quorel {
namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorel-config-file-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::size_t entries() const { return std::distance(std::filesystem::directory_iterator(dir_), {}); }
  std::filesystem::path dir_;
};

TEST_F(ConfigFileTest, SavesOwnerOnlyAndLoadsBack) {
  auto path = dir_ / "config.json";
  ASSERT_TRUE(fs::writeFileAtomically(path, "{}", 0644));
  Config c;
  c.remote = true;
  c.remoteToken = "s3cret";
  c.saveProfile("Night");
  ASSERT_TRUE(saveConfig(path, c));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(loadConfig(path), c);
  EXPECT_EQ(loadConfigOrDefault(path), c);
}

TEST_F(ConfigFileTest, AFailedSaveLeavesNoTemporaryAndTheTargetUntouched) {
  // Renaming a file over a folder that is not empty fails after the temporary was written.
  auto target = dir_ / "config.json";
  std::filesystem::create_directories(target / "inner");
  auto r = saveConfig(target, Config());
  ASSERT_FALSE(r);
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));
  EXPECT_FALSE(saveConfig(dir_ / "missing" / "config.json", Config()));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(ConfigFileTest, LoadTellsMissingUnreadableAndUndecodableApart) {
  auto missing = loadConfig(dir_ / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ConfigLoadError::Kind::missing);
  EXPECT_EQ(missing.error().message(), (dir_ / "none.json").string() + ": missing (No such file or directory)");
  EXPECT_EQ(loadConfigOrDefault(dir_ / "none.json"), Config());

  auto folder = loadConfig(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ConfigLoadError::Kind::unreadable);
  EXPECT_EQ(folder.error().code, std::make_error_code(std::errc::is_a_directory));
  ASSERT_FALSE(loadConfigOrDefault(dir_));

  auto bad = dir_ / "bad.json";
  ASSERT_TRUE(fs::writeFileAtomically(bad, R"({"rules":[{"deviceUID":"u"}]})"));
  for (auto result : {loadConfig(bad), loadConfigOrDefault(bad)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ConfigLoadError::Kind::undecodable);
    EXPECT_EQ(result.error().error, (json::DecodeError{"rules[0].deviceName", "required key is missing"}));
    EXPECT_EQ(result.error().message(), bad.string() + ": rules[0].deviceName: required key is missing");
  }
}

// Files that would block the reader or fill its memory are refused before anything is read.
TEST_F(ConfigFileTest, LoadRefusesWhatIsNoSmallRegularFile) {
  const auto fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir_ / "zero.json";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto large = dir_ / "large.json";
  ASSERT_TRUE(fs::writeFileAtomically(large, std::string(Config::maxFileBytes + 1, ' ')));
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::error_code code;
  };
  const Case cases[] = {
      {"a FIFO", fifo, fs::FileError::notRegularFile},
      {"a link to a device", zero, fs::FileError::notRegularFile},
      {"a file over the limit", large, fs::FileError::tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto result : {loadConfig(c.path), loadConfigOrDefault(c.path)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ConfigLoadError::Kind::unreadable);
      EXPECT_EQ(result.error().code, c.code);
    }
  }
}

}  // namespace
}  // namespace quorel
