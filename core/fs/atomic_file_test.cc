/*
 * Runs `AtomicFile`, directly and through `writeFileAtomically`, on real files in a scratch folder
 * and then looks at what the folder holds. The fixture makes the folder and fixes the umask, and
 * the tests compare file contents, modes and the folder's listing, so a forgotten temporary file
 * shows up as an extra name. The signal tests create their files in the child process of a death
 * test; the parent then inspects the same folder, which outlives the child.
 */
#include "core/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/file.h"

namespace quorel::fs {
namespace {

// The folder's name joins the process id and the test's name, so tests running at the same time do
// not see each other's files.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorel-atomic-file-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The umask belongs to the whole process: it is pinned so that expected modes do not depend on
    // the caller's shell, and put back in TearDown.
    savedMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(savedMask_);
    std::filesystem::remove_all(dir_);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // Keeps the set-user-ID, set-group-ID and sticky bits as well; with 0777 alone, a 04755 carried
  // over by mistake would still look like 0755.
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::filesystem::path dir_;
  mode_t savedMask_ = 022;
};

TEST_F(AtomicFileTest, ModeFollowsTheUmaskTheReplacedFileOrTheCaller) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existing;  // a regular file already at the target, with this mode
    std::optional<mode_t> mode;      // the caller's mode
    mode_t want;
  };
  // Without a caller's mode or an existing file, the result is 0666 less the umask: 0666 with 077
  // gives 0600, with 002 gives 0664. In the last case the umask strips every bit at creation, and
  // the fchmod on the open descriptor then sets 0640.
  const Case cases[] = {
      {"new file, umask 022", 022, {}, {}, 0644},
      {"new file, umask 077", 077, {}, {}, 0600},
      {"new file, umask 002", 002, {}, {}, 0664},
      {"replaces a private file", 022, 0600, {}, 0600},
      {"replaces a shared file under a strict umask", 077, 0664, {}, 0664},
      {"set-user-ID is not carried over", 022, 04755, {}, 0755},
      {"the caller's mode wins over the replaced file", 022, 0644, 0600, 0600},
      {"the caller's mode wins over the umask", 0777, {}, 0640, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "out.bin";
    // A file left by the previous case would lend its mode to a case that expects a new file.
    std::filesystem::remove(path);
    if (c.existing) {
      std::ofstream(path) << "old";
      // The stream creates its file under the umask, so bits such as 04755 or a group-writable
      // 0664 need an explicit chmod.
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
    }
    ::umask(c.umask);
    ASSERT_TRUE(writeFileAtomically(path, "new", c.mode));
    ::umask(022);
    EXPECT_EQ(modeOf(path), c.want);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(entries(), std::set<std::string>{"out.bin"});
  }
}

TEST_F(AtomicFileTest, StreamsIntoATemporaryFileUntilCommitted) {
  const auto path = dir_ / "stream.txt";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  auto file = AtomicFile::create(path);
  ASSERT_TRUE(file);
  // Taken before the commit, which clears the name and makes `temporaryPath()` empty.
  const auto temporary = file->temporaryPath();
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_TRUE(temporary.filename().string().starts_with(".stream.txt.tmp-"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(file->write("part" + std::to_string(i) + " "));
  // `write` keeps no buffer of its own and both ways share one file offset, so these bytes land
  // right after "part2 " and can be read back without a flush.
  ASSERT_EQ(::write(file->fd(), "raw", 3), 3);  // writers that take a descriptor
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(readFile(temporary), "part0 part1 part2 raw");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(readFile(path), "part0 part1 part2 raw");
  EXPECT_EQ(entries(), std::set<std::string>{"stream.txt"});
  EXPECT_EQ(file->fd(), -1);
  // The first commit left the descriptor at -1, so a second one fails before it touches the
  // target.
  EXPECT_FALSE(file->commit());
}

TEST_F(AtomicFileTest, FailuresAndAbandonedFilesLeaveTheTargetAndNothingElse) {
  const auto path = dir_ / "kept.txt";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  {
    auto file = AtomicFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
  }  // destroyed without a commit
  {
    auto file = AtomicFile::create(path);
    ASSERT_TRUE(file);
    auto moved = std::move(*file);  // the moved-from object owns nothing
    ASSERT_TRUE(moved.write("half"));
    moved.discard();
  }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"kept.txt"});

  std::filesystem::create_directories(dir_ / "folder" / "inner");  // a rename over it fails
  // The temporary file is created in `dir_`, beside "folder", so a commit that failed to clean up
  // would show in the listing below.
  EXPECT_FALSE(writeFileAtomically(dir_ / "folder", "x"));
  EXPECT_EQ(AtomicFile::create(dir_ / "missing" / "a").error(), std::errc::no_such_file_or_directory);
  // A path ending in a separator has an empty file name and is refused before any folder is
  // opened.
  EXPECT_EQ(AtomicFile::create(dir_ / "folder" / "").error(), std::errc::is_a_directory);
  EXPECT_EQ(entries(), (std::set<std::string>{"folder", "kept.txt"}));
}

// Holds 64 + 6 = 70 files open together, so the last six find no free slot and must still write
// and commit. Keeping them in a vector also moves live objects whenever it grows.
TEST_F(AtomicFileTest, ManyFilesAtOnce) {
  std::vector<AtomicFile> files;
  for (std::size_t i = 0; i < AtomicFile::signalSlots + 6; ++i) {
    auto file = AtomicFile::create(dir_ / ("f" + std::to_string(i)));
    ASSERT_TRUE(file);
    files.push_back(std::move(*file));
  }
  for (auto& file : files) ASSERT_TRUE(file.write("x") && file.commit());
  EXPECT_EQ(entries().size(), AtomicFile::signalSlots + 6);
}

TEST_F(AtomicFileTest, RemovesStaleTemporaryFilesOfTheSameTarget) {
  struct Case {
    const char* name;
    bool old;
    enum Kind { file, symlink, folder, otherOwner } kind;
    bool removed;
  };
  const std::string prefix = ".config.json.tmp-";
  const std::vector<std::pair<std::string, Case>> cases = {
      {prefix + "aB3dE9", {"own pattern, old", true, Case::file, true}},
      {prefix + "fresh1", {"own pattern, recent: a writer may be busy with it", false, Case::file, false}},
      {".other.json.tmp-aB3dE9", {"another target's file", true, Case::file, false}},
      {prefix + "aB3dE", {"five letters", true, Case::file, false}},
      {prefix + "aB3dE_", {"not a letter or digit", true, Case::file, false}},
      {prefix + "link01", {"a symbolic link", true, Case::symlink, false}},
      {prefix + "fold01", {"a folder", true, Case::folder, false}},
      {prefix + "owner1", {"another user's file", true, Case::otherOwner, false}},
  };
  // Access and modification times, both 10 + 5 = 15 seconds back: past `staleAge` with a margin.
  const struct timespec old[2] = {{std::time(nullptr) - AtomicFile::staleAge.count() - 5, 0},
                                  {std::time(nullptr) - AtomicFile::staleAge.count() - 5, 0}};
  for (const auto& [name, c] : cases) {
    const auto path = dir_ / name;
    switch (c.kind) {
      case Case::file:
      case Case::otherOwner: std::ofstream(path) << "token"; break;
      case Case::symlink: std::filesystem::create_symlink("config.json", path); break;
      case Case::folder: std::filesystem::create_directory(path); break;
    }
    if (c.kind == Case::otherOwner && (::geteuid() != 0 || ::chown(path.c_str(), 65534, 65534) != 0)) {
      std::filesystem::remove(path);  // only root can give a file away
      continue;
    }
    if (c.old) {
      // Dates the link itself; its target, config.json, does not exist yet, so following it would
      // fail.
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  // Creating the temporary file runs the stale scan, so one write judges all the entries prepared
  // above.
  ASSERT_TRUE(writeFileAtomically(dir_ / "config.json", "{}", 0600));
  const auto left = entries();
  EXPECT_TRUE(left.contains("config.json"));
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(c.name);
    // Without root this entry was deleted during the setup, so its absence would prove nothing.
    if (c.kind == Case::otherOwner && ::geteuid() != 0) continue;
    EXPECT_EQ(!left.contains(name), c.removed);
  }
}

// The child of a death test: a file half written when `signal` arrives.
[[noreturn]] void dieWhileWriting(const std::filesystem::path& dir, int signal) {
  std::signal(signal, SIG_DFL);  // as in a fresh process
  auto first = AtomicFile::create(dir / "a.wav");
  auto second = AtomicFile::create(dir / "b.wav");
  // `_Exit` runs no destructors. Code 10 means the setup failed and 11 that the signal did not end
  // the process; neither passes for a death by signal.
  if (!first || !second || !first->write("RIFF") || !second->write("RIFF")) std::_Exit(10);
  // The handler must unlink both files, not just the first slot's; no destructor gets the chance
  // to do it instead.
  std::raise(signal);
  std::_Exit(11);
}

TEST_F(AtomicFileTest, TerminatingSignalsRemoveTheTemporaryFiles) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(dieWhileWriting(dir_, signal), ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(entries(), std::set<std::string>{});
  }
}

// Seven differs from the codes 10 and 11 used below, so it proves that this handler ran.
extern "C" void exitSeven(int) { std::_Exit(7); }

// Covers the check in `installHandlers` that skips a signal whose action is no longer the default.
TEST_F(AtomicFileTest, AProgramsOwnSignalHandlingStays) {
  // Its own handler runs, and the temporary file is its own affair.
  EXPECT_EXIT(
      {
        std::signal(SIGTERM, exitSeven);
        auto file = AtomicFile::create(dir_ / "a.wav");
        std::raise(SIGTERM);
        std::_Exit(file ? 11 : 10);
      },
      ::testing::ExitedWithCode(7), "");
  // The one entry is the temporary file: `exitSeven` ended the child without unlinking it or
  // running destructors.
  EXPECT_EQ(entries().size(), 1u);
  // Emptied so that the last listing shows only what the second child leaves.
  std::filesystem::remove_all(dir_), std::filesystem::create_directories(dir_);
  // An ignored signal stays ignored, and the write goes on.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        auto file = AtomicFile::create(dir_ / "a.wav");
        std::raise(SIGHUP);
        std::_Exit(file && file->write("x") && file->commit() ? 0 : 10);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(entries(), std::set<std::string>{"a.wav"});
}

}  // namespace
}  // namespace quorel::fs
