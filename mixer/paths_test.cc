/*
 * Checks the paths derived from made-up environments, so the outcome does not depend on the
 * machine running the test. Each row holds a set of variables and either the expected paths or the
 * start of an error message. A map lookup stands in for getenv, and one loop feeds every row
 * through MixerPaths::fromEnvironment.
 */
#include "mixer/paths.h"

#include <map>

#include <gtest/gtest.h>

#include "core/state/state.h"

namespace quorel {
namespace {

TEST(MixerPaths, FollowTheXDGConventions) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    // A non-empty error marks a row that must fail; its path columns are then left empty and not
    // compared.
    std::string config, state, sleep, runtime, error;
    std::string corrections = "";
  };
  const std::string group(appGroupIdentifier);
  const std::vector<Row> rows = {
      {"home only", {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/u"}},
       "/h/.config/quorel/config.json", "/h/.local/share/" + group + "/state.json", "/h/.local/state/quorel/sleep.json",
       "/run/u/quorel", "", "/h/.local/share/quorel/corrections"},
      {"every variable",
       {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/r"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "/d"}},
       "/c/quorel/config.json", "/d/" + group + "/state.json", "/s/quorel/sleep.json", "/r/quorel", "",
       "/d/quorel/corrections"},
      {"relative and empty values are ignored",
       {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/r"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_STATE_HOME", ""}, {"XDG_DATA_HOME", "x"}},
       "/h/.config/quorel/config.json", "/h/.local/share/" + group + "/state.json", "/h/.local/state/quorel/sleep.json",
       "/r/quorel", "", "/h/.local/share/quorel/corrections"},
      {"no runtime folder", {{"HOME", "/h"}}, "", "", "", "", "XDG_RUNTIME_DIR is not set"},
      {"no home", {{"XDG_RUNTIME_DIR", "/r"}, {"XDG_CONFIG_HOME", "/c"}}, "", "", "", "",
       "neither XDG_STATE_HOME nor HOME"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A missing key gives null, while a key with an empty value gives a pointer to an empty
    // string, so both kinds of unset are exercised. The pointers stay valid because the row's map
    // is not changed during the call.
    auto paths = MixerPaths::fromEnvironment([&](const char* n) -> const char* {
      auto it = row.env.find(n);
      return it == row.env.end() ? nullptr : it->second.c_str();
    });
    if (!row.error.empty()) {
      ASSERT_FALSE(paths);
      // rfind with position 0 returns 0 only when the message starts with the expected text, so
      // the row need not repeat the rest of the sentence.
      EXPECT_EQ(paths.error().rfind(row.error, 0), 0u) << paths.error();
      continue;
    }
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->config, row.config);
    EXPECT_EQ(paths->stateFile, row.state);
    EXPECT_EQ(paths->sleepTimer, row.sleep);
    // The hearing log has no column of its own, as it must sit beside the sleep timer:
    // /s/quorel/sleep.json becomes /s/quorel/hearing.json.
    EXPECT_EQ(paths->hearingLog, std::filesystem::path(row.sleep).replace_filename("hearing.json"));
    EXPECT_EQ(paths->runtime, row.runtime);
    EXPECT_EQ(paths->socket(), std::filesystem::path(row.runtime) / "control");
    EXPECT_EQ(paths->corrections, row.corrections);
  }
}

}  // namespace
}  // namespace quorel
