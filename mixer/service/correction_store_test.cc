#include "mixer/service/correction_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/file.h"

namespace quorel {
namespace {

using ::testing::HasSubstr;

class CorrectionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("quorel-corrections-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    folder = root / "quorel" / "corrections";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  CorrectionStore load() {
    return CorrectionStore::load(folder, [this](std::string_view line) { logged.emplace_back(line); });
  }
  static HeadphoneCorrection correction(std::string name, float gain = -3) {
    return HeadphoneCorrection(std::move(name), -1.5f, {{CorrectionFilter::Kind::peaking, 1000, gain, 1}});
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static mode_t mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  static void write(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  std::filesystem::path root, folder;
  std::vector<std::string> logged;
};

TEST(CorrectionStoreNames, NeverChooseAPath) {
  const std::regex safe("[a-z0-9_]{1,40}-[0-9a-f]{16}\\.json");
  struct Row {
    const char* name;
    const char* start;  // what the file name starts with
  } rows[] = {
      {"My HD 600", "my_hd_600-"},
      {"../../.config/quorel/config", "config_quorel_config-"},
      {"/etc/passwd", "etc_passwd-"},
      {".hidden", "hidden-"},
      {"日本語の名前", "correction-"},
      {"Ärger über Bässe", "rger_ber_b_sse-"},
      {"a\\b:c*d?e", "a_b_c_d_e-"},
      {"A very long name that goes on and on beyond forty characters", "a_very_long_name_that_goes_on_and_on_bey-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = CorrectionStore::fileName(row.name);
    EXPECT_TRUE(std::regex_match(file, safe)) << file;
    EXPECT_EQ(file.rfind(row.start, 0), 0u) << file;
  }
  // The same name in any case is one file; names that differ only in what the slug drops are not.
  EXPECT_EQ(CorrectionStore::fileName("My HD 600"), CorrectionStore::fileName("MY hd 600"));
  EXPECT_NE(CorrectionStore::fileName("My HD 600"), CorrectionStore::fileName("My HD-600"));
  EXPECT_NE(CorrectionStore::fileName("日本"), CorrectionStore::fileName("中国"));
}

TEST_F(CorrectionStoreTest, KeepsEachInAPrivateFileAndReadsThemBack) {
  CorrectionStore store = load();
  EXPECT_TRUE(store.corrections().empty());  // no folder yet: nothing, and nothing said
  EXPECT_TRUE(logged.empty());

  ASSERT_TRUE(store.store(correction("Zeta")));
  auto kept = store.store(correction("../My HD 600"));
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].name, "../My HD 600");  // ordered by name
  EXPECT_EQ(mode(root / "quorel"), 0700u);
  EXPECT_EQ(mode(folder), 0700u);
  const std::filesystem::path file = folder / CorrectionStore::fileName("../My HD 600");
  EXPECT_EQ(mode(file), 0600u);
  // The file holds the correction's JSON form, its real name inside.
  auto bytes = fs::readFile(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(HeadphoneCorrection::decode(*bytes).value(), correction("../My HD 600"));
  EXPECT_FALSE(std::filesystem::exists(root / "My HD 600.json"));

  const CorrectionStore again = load();
  EXPECT_EQ(again.corrections(), store.corrections());
  EXPECT_TRUE(logged.empty());
}

TEST_F(CorrectionStoreTest, ReplacesThroughATemporaryFileAndRemoves) {
  CorrectionStore store = load();
  ASSERT_TRUE(store.store(correction("My HD 600", -3)));
  const std::filesystem::path file = folder / CorrectionStore::fileName("My HD 600");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The same name in another case replaces it: a new file renamed over the old one, nothing left beside.
  auto kept = store.store(correction("my hd 600", -6));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0], correction("my hd 600", -6));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(files(), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(load().corrections(), *kept);

  auto none = store.remove("my hd 600");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(store.remove("my hd 600"));
}

TEST_F(CorrectionStoreTest, SkipsAndReportsFilesItCannotUseAndNeverWritesOverThem) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path damaged = folder / CorrectionStore::fileName("My HD 600");
  write(damaged, "{\"name\":\"My HD 600\",\"preamp\":");
  write(folder / "builtin.json", correction("Sennheiser HD 600").encode());
  write(folder / "twin.json", correction("Good").encode());
  write(folder / "good.json", correction("good").encode());
  ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
  write(folder / ".good.json.tmp-abc123", "half");  // a writer's temporary file
  write(folder / "notes.txt", "mine");

  const CorrectionStore store = load();
  ASSERT_EQ(store.corrections().size(), 1u);
  EXPECT_EQ(store.corrections()[0].name, "good");
  ASSERT_EQ(logged.size(), 4u);
  const std::string why[] = {
      "builtin.json: its name \"Sennheiser HD 600\" cannot be used: \"Sennheiser HD 600\" is a model of the built-in table",
      damaged.filename().string() + ": not a stored correction (not valid JSON",
      "pipe.json: cannot be read (not a regular file)",
      "twin.json: another file (good.json) holds a correction named \"good\" already",
  };
  for (std::size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(logged[i], HasSubstr((folder / why[i]).string()));
    EXPECT_THAT(logged[i], HasSubstr("; skipped (the file is left as it is)"));
  }

  // An import whose file is the damaged one is refused; the file stays as it was.
  CorrectionStore writable = load();
  auto refused = writable.store(correction("My HD 600"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(damaged.string() + " is there already and is not this correction's"));
  EXPECT_EQ(fs::readFile(damaged).value(), "{\"name\":\"My HD 600\",\"preamp\":");
  EXPECT_TRUE(std::filesystem::exists(folder / "twin.json"));
}

}  // namespace
}  // namespace quorel
