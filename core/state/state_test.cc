/*
 * Checks the JSON form of the snapshot, the choice of the container folder and the outcome of
 * reading different kinds of file. One complete document and the struct it must decode to are
 * shared by the tests, which decode it, damage one key at a time or write it to disk. The file
 * tests work on real files, FIFOs and links in temporary folders named after the process id. The
 * last test also lowers the descriptor limit of the whole process, and has to restore it before it
 * cleans up.
 */
#include "core/state/state.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/file.h"
#include "core/json/json.h"

namespace quorel {
namespace {

// "extra" inside the first application and "unknown" at the top are keys that no codec asks for,
// so both levels are checked for skipping them. There is no "outputVolume", as in an older file.
constexpr const char* kFull = R"({
  "apps": [{"id": "com.apple.Music", "name": "Music", "volume": 130, "muted": false, "playing": true, "extra": 1},
           {"id": "com.spotify.client", "name": "Spotify", "volume": 0, "muted": true, "playing": false}],
  "output": "MacBook Pro Speakers", "outputs": ["MacBook Pro Speakers", "AirPods Pro"],
  "macVolume": 40, "micMuted": true, "profiles": ["Work", "Night"], "activeProfile": "Work",
  "sleepMinutesLeft": 12, "quiet": true, "unknown": {"a": [1]}
})";

// The values are positional and follow the declaration order of `PublicState`, not the key order
// of the JSON: `outputVolume` comes last here but is written right after "macVolume". Adding or
// moving a member means changing this list too.
PublicState fullState() {
  return PublicState{{{"com.apple.Music", "Music", 130, false, true}, {"com.spotify.client", "Spotify", 0, true, false}},
                     "MacBook Pro Speakers",
                     {"MacBook Pro Speakers", "AirPods Pro"},
                     40,
                     true,
                     {"Work", "Night"},
                     "Work",
                     12,
                     true,
                     std::nullopt};
}

TEST(PublicState, DecodesAllFieldsIgnoringUnknownKeys) {
  auto s = PublicState::decode(kFull);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, fullState());
}

TEST(PublicState, EmptyListsAndNoActiveProfile) {
  // Runs once with the key absent and once with it null. Both must leave the profile unset, and
  // encoding must then omit the key instead of writing null.
  for (const char* active : {"", R"("activeProfile": null,)"}) {
    SCOPED_TRACE(active);
    auto s = PublicState::decode(std::string(R"({"apps": [], "output": "", "outputs": [], "macVolume": 0,)") + active +
                                 R"("micMuted": false, "profiles": [], "sleepMinutesLeft": 0, "quiet": false})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(s->apps.empty());
    EXPECT_FALSE(s->activeProfile);
    EXPECT_EQ(s->encode().find("activeProfile"), std::string::npos);
  }
}

TEST(PublicState, EncodesInFieldOrderAndRoundTrips) {
  auto s = fullState();
  EXPECT_EQ(s.encode(),
            R"({"apps":[{"id":"com.apple.Music","name":"Music","volume":130,"muted":false,"playing":true},)"
            R"({"id":"com.spotify.client","name":"Spotify","volume":0,"muted":true,"playing":false}],)"
            R"("output":"MacBook Pro Speakers","outputs":["MacBook Pro Speakers","AirPods Pro"],"macVolume":40,)"
            R"("micMuted":true,"profiles":["Work","Night"],"activeProfile":"Work","sleepMinutesLeft":12,"quiet":true})");
  EXPECT_EQ(PublicState::decode(s.encode()), s);
  // The indented form is checked only by reading it back, so its exact white space is left open.
  EXPECT_EQ(PublicState::decode(s.encode(true)), s);
  // The output's volume under its Linux name goes beside macVolume; files without it still read.
  s.outputVolume = 40;
  // The neighbouring keys are part of the searched text, so this checks the position of the key
  // and not just its presence.
  EXPECT_NE(s.encode().find(R"("macVolume":40,"outputVolume":40,"micMuted")"), std::string::npos);
  EXPECT_EQ(PublicState::decode(s.encode()), s);
}

TEST(PublicState, EveryRequiredKeyAndKindIsChecked) {
  struct Case {
    const char* key;
    const char* replacement;  // nullptr removes the key
    const char* path;
    const char* reason;
  };
  // Each row changes one top-level key of `kFull`. `path` is where the decoder must place the
  // error, which can lie deeper than the key: an application without "playing" is reported at
  // "apps[0].playing".
  const Case cases[] = {
      {"apps", nullptr, "apps", "required key is missing"},
      {"output", nullptr, "output", "required key is missing"},
      {"outputs", nullptr, "outputs", "required key is missing"},
      {"macVolume", nullptr, "macVolume", "required key is missing"},
      {"micMuted", nullptr, "micMuted", "required key is missing"},
      {"profiles", nullptr, "profiles", "required key is missing"},
      {"sleepMinutesLeft", nullptr, "sleepMinutesLeft", "required key is missing"},
      {"quiet", nullptr, "quiet", "required key is missing"},
      {"macVolume", "\"40\"", "macVolume", "expected an integer, got a string"},
      {"sleepMinutesLeft", "1.5", "sleepMinutesLeft", "expected an integer, got 1.5"},
      {"outputs", "[\"a\", 1]", "outputs[1]", "expected a string, got 1"},
      {"activeProfile", "3", "activeProfile", "expected a string, got 3"},
      {"apps", R"([{"id":"a","name":"A","volume":1,"muted":false}])", "apps[0].playing", "required key is missing"},
      {"apps", R"([{"id":"a","name":"A","volume":1.25,"muted":false,"playing":true}])", "apps[0].volume",
       "expected an integer, got 1.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " -> " + (c.replacement ? c.replacement : "(removed)"));
    // Parsed anew for each row, so that one row's damage does not carry over into the next.
    auto doc = json::Value::parse(kFull);
    if (c.replacement) {
      // The replacement is itself JSON text: "\"40\"" puts a string in place of the number, while
      // "1.5" puts in a fraction.
      doc[c.key] = json::Value::parse(c.replacement);
    } else {
      doc.erase(c.key);
    }
    auto s = PublicState::decode(doc.dump());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), (json::DecodeError{c.path, c.reason}));
  }
  EXPECT_FALSE(PublicState::decode("[]"));
  EXPECT_FALSE(PublicState::decode(""));
  // 1.0 has no fractional part and reads as the integer 1, unlike the 1.5 and 1.25 rejected above.
  // The document also has its keys in another order and a negative sleep time, and neither is an
  // error.
  EXPECT_EQ(PublicState::decode("{\"macVolume\":1.0,\"apps\":[],\"output\":\"o\",\"outputs\":[],\"micMuted\":false,"
                                "\"profiles\":[],\"sleepMinutesLeft\":-3,\"quiet\":false}")
                ->macVolume,
            1);
}

TEST(PublicState, ContainerDirectoryFollowsTheEnvironment) {
  // The values are passed as arguments, so the result does not depend on the environment the test
  // runs in. With both given, the data folder wins over the home folder.
  EXPECT_EQ(containerDirectory("/x/data", "/home/a"), std::filesystem::path("/x/data/R7WN2JX5TC.app.quorel"));
  EXPECT_EQ(containerDirectory("", "/home/a"), std::filesystem::path("/home/a/.local/share/R7WN2JX5TC.app.quorel"));
  EXPECT_EQ(containerDirectory(nullptr, "/home/a"), std::filesystem::path("/home/a/.local/share/R7WN2JX5TC.app.quorel"));
  EXPECT_EQ(containerDirectory(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(containerDirectory("", ""), std::nullopt);
}

TEST(PublicState, LoadGivesNothingOnEveryFailure) {
  auto dir = std::filesystem::temp_directory_path() / ("quorel-state-test-" + std::to_string(::getpid()));
  // A process id can be reused, so a folder left by an earlier run is cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(loadPublicState(dir));  // no file
  auto file = dir / PublicState::fileName;
  // The last two texts hold a complete valid document followed by more bytes. A reader that
  // stopped at the NUL or at the closing brace would wrongly accept them.
  const std::string bad[] = {"", "not json", "[]", R"({"apps":[]})", std::string(kFull) + '\0' + "junk",
                             std::string(kFull) + " {}"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(json::dump(json::Value(text)));
    ASSERT_TRUE(fs::writeFileAtomically(file, text));
    EXPECT_FALSE(loadPublicState(dir));
  }
  // The same path with a good document must load, which shows that the failures above came from
  // the contents.
  ASSERT_TRUE(fs::writeFileAtomically(file, kFull));
  EXPECT_EQ(loadPublicState(dir), fullState());
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder named state.json
  EXPECT_FALSE(loadPublicState(dir));
  // The folder has to go first, because mkfifo fails when the name already exists.
  std::filesystem::remove_all(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // a FIFO: no state, and no stall
  EXPECT_FALSE(loadPublicState(dir));
  std::filesystem::remove_all(dir);
}

// Which outcome each kind of file gives: the widget host answers "unreadable" differently from a
// missing or unusable file.
TEST(PublicState, ReadSaysWhy) {
  using Kind = StateFileError::Kind;
  auto dir = std::filesystem::temp_directory_path() / ("quorel-state-read-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(fs::writeFileAtomically(dir / "good.json", kFull));
  ASSERT_TRUE(fs::writeFileAtomically(dir / "bad.json", R"({"apps":[]})"));
  // One byte over the limit, so a reader that accepted a file one byte too large would fail this
  // row.
  ASSERT_TRUE(fs::writeFileAtomically(dir / "big.json", std::string(PublicState::maxFileBytes + 1, ' ')));
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // Reading this device would never reach an end, so it has to be refused by its type, even when
  // reached through a link.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  // A regular file that the row "file/state.json" uses as if it were a folder.
  ASSERT_TRUE(fs::writeFileAtomically(dir / "file", "x"));
  struct Row {
    std::string name;
    std::expected<PublicState, StateFileError> want;
  };
  const Row rows[] = {
      {"good.json", fullState()},
      {"none.json", std::unexpected(StateFileError{Kind::missing, "No such file or directory"})},
      {"file/state.json", std::unexpected(StateFileError{Kind::missing, "Not a directory"})},
      {"bad.json", std::unexpected(StateFileError{Kind::unusable, "output: required key is missing"})},
      {"big.json", std::unexpected(StateFileError{Kind::unusable, "larger than 1 MiB"})},
      {"fifo.json", std::unexpected(StateFileError{Kind::unusable, "not a regular file"})},
      {"zero.json", std::unexpected(StateFileError{Kind::unusable, "not a regular file"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readPublicState(dir / row.name), row.want);
  }
  // Out of descriptors: unreadable, with the system's reason.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges, and a low number keeps the loop below short.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  // Opens until the first failure, which leaves no descriptor free for the read that follows.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  // The result is kept and compared only after the descriptors are closed and the limit is
  // restored, since removing the folder needs descriptors of its own.
  const auto got = readPublicState(dir / "good.json");
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(got, std::unexpected(StateFileError{Kind::unreadable, "Too many open files"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorel
