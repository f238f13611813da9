#include "widget/provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fs/file.h"

#include "widget/mixer_widget.h"

namespace quorel {
namespace {

using std::chrono::seconds;

// A clock that moves one second on each read, and a loader that records the clock reading it
// happened at, so a test sees which reads came before and after the load.
struct Fixture {
  TimePoint start = TimePoint{} + seconds(1'700'000'000);
  int reads = 0;
  int loads = 0;
  int readsBeforeLoad = -1;
  std::optional<PublicState> file;

  Provider provider() {
    return Provider([this] { return start + seconds(reads++); },
                    [this] {
                      ++loads;
                      readsBeforeLoad = reads;
                      return file;
                    });
  }
};

PublicState fileState() {
  PublicState s;
  s.apps = {{"org.example.player", "Player", 40, false, true}};
  s.output = "Desk speakers";
  s.macVolume = 30;
  return s;
}

TEST(Provider, DecisionTable) {
  enum class Request { placeholder, snapshot, timeline };
  enum class Shows { sample, file, none };
  struct Row {
    Request request;
    bool preview;
    bool fileLoads;
    Shows shows;
    bool reads;  // whether the state file is read at all
  };
  const Row rows[] = {
      {Request::placeholder, false, true, Shows::sample, false},
      {Request::placeholder, true, false, Shows::sample, false},
      {Request::snapshot, true, true, Shows::sample, false},
      {Request::snapshot, false, true, Shows::file, true},
      {Request::snapshot, false, false, Shows::sample, true},
      {Request::timeline, false, true, Shows::file, true},
      {Request::timeline, true, true, Shows::file, true},
      {Request::timeline, false, false, Shows::none, true},
      {Request::timeline, true, false, Shows::none, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("request " + std::to_string(static_cast<int>(row.request)) + " preview " +
                 std::to_string(row.preview) + " file loads " + std::to_string(row.fileLoads));
    Fixture f;
    if (row.fileLoads) f.file = fileState();
    Provider p = f.provider();
    const Provider::Context context{.isPreview = row.preview};

    Entry entry;
    switch (row.request) {
      case Request::placeholder: entry = p.placeholder(context); break;
      case Request::snapshot: p.getSnapshot(context, [&](Entry e) { entry = std::move(e); }); break;
      case Request::timeline: {
        int calls = 0;
        Provider::Timeline t;
        p.getTimeline(context, [&](Provider::Timeline got) {
          ++calls;
          t = std::move(got);
        });
        EXPECT_EQ(calls, 1);
        ASSERT_EQ(t.entries.size(), 1u);
        entry = t.entries[0];
        // The reload time is read after the load: the second clock read, plus 900 seconds.
        EXPECT_EQ(t.reloadAfter, f.start + seconds(1) + seconds(900));
        EXPECT_GE(t.reloadAfter, entry.date + Provider::reloadInterval);
        break;
      }
    }
    // Dated at the request: the first clock read, taken before the file is read.
    EXPECT_EQ(entry.date, f.start);
    EXPECT_EQ(f.loads, row.reads ? 1 : 0);
    if (row.reads) {
      EXPECT_EQ(f.readsBeforeLoad, 1);
    }
    switch (row.shows) {
      case Shows::sample: EXPECT_EQ(entry.state, sample()); break;
      case Shows::file: EXPECT_EQ(entry.state, fileState()); break;
      case Shows::none: EXPECT_EQ(entry.state, std::nullopt); break;
    }
  }
}

TEST(Provider, SampleAndRegistration) {
  const PublicState& s = sample();
  EXPECT_EQ(&s, &sample());  // one shared value
  ASSERT_EQ(s.apps.size(), 3u);
  EXPECT_EQ(s.apps[0], (PublicState::App{"com.apple.Music", "Music", 72, false, true}));
  EXPECT_EQ(s.apps[1], (PublicState::App{"com.google.Chrome", "Chrome", 100, false, true}));
  EXPECT_EQ(s.apps[2], (PublicState::App{"us.zoom.xos", "Zoom", 130, false, false}));
  EXPECT_EQ(s.output, "AirPods Pro");
  EXPECT_TRUE(s.outputs.empty());
  EXPECT_EQ(s.macVolume, 64);
  EXPECT_FALSE(s.micMuted);
  EXPECT_EQ(s.profiles, std::vector<std::string>{"Desk"});
  EXPECT_EQ(s.activeProfile, "Desk");
  EXPECT_EQ(s.sleepMinutesLeft, 0);
  EXPECT_FALSE(s.quiet);

  EXPECT_EQ(MixerWidget::kind, "app.quorel.mixer");
  EXPECT_EQ(MixerWidget::displayName, "Quorel");
  EXPECT_EQ(MixerWidget::description,
            "Your apps' volumes, the mic, sleep timer and quiet hours. Click an app to mute it.");
  EXPECT_EQ(MixerWidget::supportedFamilies,
            (std::array{WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}));
  EXPECT_EQ(QuorelWidgets::widgets.size(), 1u);
  EXPECT_EQ(parseFamily("large"), WidgetFamily::large);
  EXPECT_EQ(parseFamily("Large"), std::nullopt);
}

// With the real loader over a container folder: a file with a required key missing gives the
// sample in the snapshot and an entry without state in the timeline; a valid file is shown except
// in a preview snapshot.
TEST(Provider, ContainerFiles) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "provider-container";
  std::filesystem::create_directories(dir);
  Provider p([] { return TimePoint{}; }, [dir] { return loadPublicState(dir); });
  const auto write = [&](std::string_view bytes) { ASSERT_TRUE(fs::writeFileAtomically(dir / "state.json", bytes)); };

  write(R"({"apps":[],"output":"O","outputs":[],"macVolume":1,"micMuted":false,"profiles":[],"sleepMinutesLeft":0})");
  EXPECT_EQ(p.snapshot({}).state, sample());
  EXPECT_EQ(p.timeline({}).entries.at(0).state, std::nullopt);

  write(fileState().encode());
  EXPECT_EQ(p.snapshot({}).state, fileState());
  EXPECT_EQ(p.snapshot({.isPreview = true}).state, sample());
  EXPECT_EQ(p.timeline({.isPreview = true}).entries.at(0).state, fileState());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorel
