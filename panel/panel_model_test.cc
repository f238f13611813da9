#include "panel/panel_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "mixer/control/configure.h"
#include "tests/panel/fake_connection.h"

namespace quorel {
namespace {

MixerStatus demoStatus() {
  MixerStatus s;
  s.connected = true;
  for (const auto& [key, name, volume, muted] : {std::tuple{"org.example.Radio", "Radio", 80, false},
                                                 std::tuple{"org.example.Podcast", "Podcast", 100, true}}) {
    MixerStatus::Application a;
    a.id = key;
    a.name = name;
    a.volume = volume;
    a.effectiveVolume = volume;
    a.muted = muted;
    a.playing = true;
    s.applications.push_back(a);
  }
  MixerStatus::Device sink;
  sink.id = 40;
  sink.name = "test-sink";
  sink.description = "Test sink";
  sink.volume = 70;
  sink.muted = false;
  sink.isDefault = true;
  s.outputs.push_back(sink);
  MixerStatus::Device own = sink;
  own.name = "quorel.app.x";
  own.isDefault = false;
  own.own = true;
  s.outputs.push_back(own);
  s.profiles = {"Night"};
  s.quiet = {.active = false, .forced = std::nullopt, .schedule = "off", .cap = 40, .enabled = std::nullopt, .start = std::nullopt, .end = std::nullopt, .startMinute = std::nullopt, .endMinute = std::nullopt};
  return s;
}

std::string answerWith(const MixerStatus& s) {
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = json::toValue(s);
  return json::dump(v);
}

std::string pushOf(const MixerStatus& s) {
  json::Value v = json::Value::object();
  v["status"] = json::toValue(s);
  return json::dump(v);
}

class PanelModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = std::make_unique<PanelModel>(connection);
    connection.up();
    connection.push(answerWith(demoStatus()));
    connection.sent.clear();
  }

  FakeConnection connection;
  std::unique_ptr<PanelModel> model;
};

TEST_F(PanelModelTest, ShowsTheStatusItIsPushed) {
  EXPECT_TRUE(model->connected());
  ASSERT_EQ(model->apps()->rowCount(), 2);
  EXPECT_EQ(model->apps()->data(model->apps()->index(0), AppListModel::VolumeRole).toInt(), 80);
  ASSERT_EQ(model->outputs()->rowCount(), 1);  // the mixer's own sink is not an output to choose
  EXPECT_EQ(model->defaultOutput().value("node").toString(), "test-sink");
  EXPECT_EQ(model->outputChoices().size(), 2);
  EXPECT_FALSE(model->allMuted());

  auto s = demoStatus();
  s.applications[0].volume = 35;
  s.applications[0].muted = true;
  s.sleep = MixerStatus::Sleep{.minutesLeft = 12, .end = "2026-12-17T08:00:00Z", .level = 1};
  connection.push(pushOf(s));
  EXPECT_EQ(model->apps()->data(model->apps()->index(0), AppListModel::VolumeRole).toInt(), 35);
  EXPECT_TRUE(model->allMuted());
  EXPECT_EQ(model->sleepMinutesLeft(), 12);

  connection.push(R"({"levels":{"org.example.Radio":0.5}})");
  EXPECT_DOUBLE_EQ(model->apps()->data(model->apps()->index(0), AppListModel::LevelRole).toDouble(), 0.0);  // muted
  EXPECT_TRUE(connection.sent.empty());  // the panel never polls
}

TEST_F(PanelModelTest, ADraggedSliderSendsOneCommandPerSettledValue) {
  for (int v = 80; v <= 140; ++v) model->setVolume("org.example.Radio", v, false);
  model->setVolume("org.example.Radio", 140, true);
  EXPECT_EQ(connection.sent, std::vector<std::string>{R"({"link":"volume?app=org.example.Radio&value=140"})"});
}

TEST_F(PanelModelTest, ControlsBecomeRequests) {
  struct Row {
    const char* name;
    std::function<void()> act;
    const char* line;
  };
  const Row rows[] = {
      {"mute", [&] { model->setMuted("org.example.Radio", true); }, R"({"link":"mute?app=org.example.Radio"})"},
      {"output", [&] { model->setOutput("org.example.Radio", "test-sink"); },
       R"({"link":"output?app=org.example.Radio&device=test-sink"})"},
      {"default output for the app", [&] { model->setOutput("org.example.Radio", ""); },
       R"({"link":"output?app=org.example.Radio"})"},
      {"mute all", [&] { model->toggleMuteAll(); }, R"({"link":"mute-all?value=on"})"},
      {"sleep", [&] { model->sleep(30); }, R"({"link":"sleep?minutes=30"})"},
      {"cancel sleep", [&] { model->sleep(0); }, R"({"link":"sleep?minutes=0"})"},
      {"quiet on", [&] { model->setQuietMode("on"); }, R"({"link":"quiet?value=on"})"},
      {"quiet by schedule", [&] { model->setQuietMode("schedule"); }, R"({"link":"quiet"})"},
      {"profile", [&] { model->applyProfile("Night"); }, R"({"link":"profile?name=Night"})"},
      {"default output", [&] { model->setDefaultOutput("test-sink"); }, R"({"link":"mac-output?device=test-sink"})"},
      {"front volume", [&] { model->stepFrontVolume(-2); }, R"({"link":"down?app=front&by=12"})"},
      {"save profile", [&] { model->saveProfile("  Evening "); }, R"({"configure":{"profile":{"save":"Evening"}}})"},
      {"ducking", [&] { model->setDucking(false); }, R"({"configure":{"config":{"ducking":false}}})"},
      {"hearing", [&] { model->setHearing(true); }, R"({"configure":{"config":{"hearing":true}}})"},
      {"token", [&] { model->requestToken(false); }, R"({"token":"show"})"},
      {"headphone none", [&] { model->setHeadphone("test-sink", "none"); },
       R"({"configure":{"device":"test-sink","rule":{"deviceUID":"test-sink","deviceName":"Test sink","headphone":""}}})"},
      {"headphone automatic again: no rule left", [&] { model->setHeadphone("test-sink", "auto"); },
       R"({"configure":{"device":"test-sink","rule":null}})"},
      {"output mute", [&] { model->setOutputMuted("test-sink", true); }, R"({"output":{"device":"test-sink","muted":true}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connection.sent.clear();
    row.act();
    ASSERT_EQ(connection.sent.size(), 1u);
    EXPECT_EQ(connection.sent[0], row.line);
  }
}

TEST_F(PanelModelTest, AnswersGoWhereTheyBelong) {
  model->requestToken(false);
  connection.push(R"({"ok":true,"token":"s3cret","remote":true})");
  EXPECT_EQ(model->token(), "s3cret");
  model->setMuted("nobody", true);
  connection.push(R"({"ok":false,"error":"unknown application: nobody"})");
  EXPECT_EQ(model->notice(), "unknown application: nobody");
  model->setRemote(false);  // switching remote control off forgets the token shown
  EXPECT_EQ(model->token(), "");
}

// The settings come with the status (the panel reads no file): a page open on an application
// follows what the mixer pushes.
TEST_F(PanelModelTest, TakesSettingsFromTheStatus) {
  MixerStatus s = demoStatus();
  s.applications[0].sound = MixerStatus::Sound{.eq = {6, 5, 4, 2, 0, 0, 0, 0, 0, 0},
                                               .eqPreset = "Bass boost",
                                               .balance = 0,
                                               .mono = true,
                                               .autoLevel = false,
                                               .spikeGuard = false};
  s.outputs[0].rule = DeviceRule{"test-sink", "Test sink", std::nullopt, 60, std::nullopt};
  s.quiet.enabled = true;
  s.quiet.start = "21:30";
  s.quiet.end = "06:45";
  s.quiet.startMinute = 21 * 60 + 30;
  s.quiet.endMinute = 6 * 60 + 45;
  s.settings = MixerStatus::Settings{.ducking = false,
                                     .duckLevel = 20,
                                     .hearing = true,
                                     .remote = false,
                                     .keyStep = 10,
                                     .systemEQ = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                                     .systemEQPreset = "Custom"};
  QSignalSpy configChanged(model.get(), &PanelModel::configChanged);
  connection.push(pushOf(s));
  EXPECT_EQ(configChanged.count(), 1);
  EXPECT_EQ(model->keyStep(), 10);
  EXPECT_FALSE(model->ducking());
  EXPECT_EQ(model->duckLevel(), 20);
  EXPECT_TRUE(model->hearing());
  EXPECT_TRUE(model->quietEnabled());
  EXPECT_EQ(model->quietStart(), 21 * 60 + 30);
  EXPECT_EQ(model->quietEnd(), 6 * 60 + 45);
  EXPECT_EQ(model->systemEq()->preset(), "Custom");
  EXPECT_EQ(model->outputs()->data(model->outputs()->index(0), OutputListModel::RuleCeilingRole).toInt(), 60);
  model->openSettings("org.example.Radio");
  EXPECT_TRUE(model->settings()->mono());
  EXPECT_EQ(model->settings()->eq()->preset(), "Bass boost");
  EXPECT_EQ(model->settings()->name(), "Radio");

  // The same status again changes nothing; the mixer's change shows on the open page.
  connection.push(pushOf(s));
  EXPECT_EQ(configChanged.count(), 1);
  s.applications[0].sound->mono = false;
  s.outputs[0].rule.reset();
  connection.push(pushOf(s));
  EXPECT_FALSE(model->settings()->mono());
  EXPECT_EQ(model->outputs()->data(model->outputs()->index(0), OutputListModel::RuleCeilingRole).toInt(), -1);

  connection.sent.clear();
  model->settings()->setMono(true);
  model->settings()->eq()->setBand(0, 3, true);
  model->settings()->reset();
  EXPECT_EQ(connection.sent, (std::vector<std::string>{
                                 R"({"configure":{"app":"org.example.Radio","settings":{"mono":true}}})",
                                 R"({"configure":{"app":"org.example.Radio","settings":{"eq":[3,5,4,2,0,0,0,0,0,0],"eqPreset":"Custom"}}})",
                                 R"({"configure":{"app":"org.example.Radio","reset":true}})"}));
}

TEST_F(PanelModelTest, WithoutAMixerNothingIsSentAndTheWindowSaysSo) {
  connection.down();
  EXPECT_FALSE(model->connected());
  EXPECT_EQ(model->apps()->rowCount(), 0);
  model->setMuted("org.example.Radio", true);
  EXPECT_TRUE(connection.sent.empty());
  EXPECT_FALSE(model->notice().isEmpty());
  connection.up();
  EXPECT_FALSE(model->connected());  // until the mixer's status arrives
  connection.push(answerWith(demoStatus()));
  EXPECT_TRUE(model->connected());
}

// Importing a correction: the request carries the text, and the mixer's answer goes to the
// dialog that asked (correctionAnswered), not to the notice.
TEST_F(PanelModelTest, ImportsACorrectionAndGivesTheAnswerToTheDialog) {
  QSignalSpy answered(model.get(), &PanelModel::correctionAnswered);
  model->importCorrection("test-sink", " My HD 600 ", "Filter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1");
  ASSERT_EQ(connection.sent.size(), 1u);
  EXPECT_EQ(connection.sent[0],
            R"({"configure":{"correction":{"import":{"name":"My HD 600","text":"Filter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1"}},"device":"test-sink"}})");
  connection.push(R"({"ok":true,"message":"imported \"My HD 600\" (preamp 0.0 dB, 1 filter); Test sink uses it"})");
  ASSERT_EQ(answered.count(), 1);
  EXPECT_TRUE(answered[0][0].toBool());
  EXPECT_EQ(answered[0][1].toString(), R"(imported "My HD 600" (preamp 0.0 dB, 1 filter); Test sink uses it)");

  // The status lists it: the outputs' chooser offers it.
  MixerStatus s = demoStatus();
  s.corrections = std::vector<MixerStatus::Correction>{{.name = "My HD 600", .preamp = 0, .filters = 1},
                                                       {.name = "Desk speakers", .preamp = -2, .filters = 4}};
  QSignalSpy imported(model->outputs(), &OutputListModel::importedChanged);
  connection.push(pushOf(s));
  EXPECT_EQ(imported.count(), 1);
  EXPECT_EQ(model->outputs()->imported(), (QStringList{"My HD 600", "Desk speakers"}));
  EXPECT_EQ(model->outputs()->importedCorrections("hd"), QStringList{"My HD 600"});
  connection.push(pushOf(s));
  EXPECT_EQ(imported.count(), 1);  // unchanged: no signal

  connection.sent.clear();
  model->removeCorrection("Desk speakers");
  EXPECT_EQ(connection.sent, std::vector<std::string>{R"({"configure":{"correction":{"remove":"Desk speakers"}}})"});
  connection.push(R"({"ok":false,"error":"unknown imported correction: Desk speakers"})");
  ASSERT_EQ(answered.count(), 2);
  EXPECT_FALSE(answered[1][0].toBool());
  EXPECT_EQ(answered[1][1].toString(), "unknown imported correction: Desk speakers");
  EXPECT_TRUE(model->notice().isEmpty());

  // Without a mixer the dialog hears it at once.
  connection.down();
  model->importCorrection("", "Mine", "x");
  ASSERT_EQ(answered.count(), 3);
  EXPECT_EQ(answered[2][1].toString(), "Not connected to the mixer: nothing imported.");
}

TEST_F(PanelModelTest, ReadsAChosenCorrectionFileCapped) {
  const QString dir = QDir::tempPath() + "/quorel-panel-correction-" + QString::number(QCoreApplication::applicationPid());
  ASSERT_TRUE(QDir().mkpath(dir));
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write("My HD 600.txt", "Preamp: -6 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\n");
  write("big.txt", QByteArray(static_cast<qsizetype>(Configure::CorrectionChange::maxTextBytes) + 1, ' '));
  const QVariantMap good = model->readCorrectionFile(QUrl::fromLocalFile(dir + "/My HD 600.txt"));
  EXPECT_EQ(good.value("name").toString(), "My HD 600");
  EXPECT_EQ(good.value("text").toString(), "Preamp: -6 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\n");
  EXPECT_FALSE(good.contains("error"));
  struct Row {
    const char* what;
    QUrl url;
    QString error;
  } rows[] = {
      {"too large", QUrl::fromLocalFile(dir + "/big.txt"),
       "Cannot read " + dir + "/big.txt: it is larger than 16 KiB, more than a correction's text."},
      {"a folder", QUrl::fromLocalFile(dir), "Cannot read " + dir + ": not a regular file."},
      {"missing", QUrl::fromLocalFile(dir + "/gone.txt"), "Cannot read " + dir + "/gone.txt: No such file or directory."},
      {"not local", QUrl("https://example.com/eq.txt"), "https://example.com/eq.txt is not a local file."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QVariantMap got = model->readCorrectionFile(row.url);
    EXPECT_EQ(got.value("error").toString(), row.error);
    EXPECT_FALSE(got.contains("text"));
  }
  QDir(dir).removeRecursively();
}

TEST_F(PanelModelTest, LevelsAreAskedForOnlyWhileShown) {
  model->setLevelsWanted(false);
  model->setLevelsWanted(false);
  EXPECT_EQ(connection.sent, std::vector<std::string>{R"({"subscribe":{"levels":false}})"});
  connection.push(answerWith(demoStatus()));  // the subscription's answer is a status, not an error
  EXPECT_TRUE(model->notice().isEmpty());
}

}  // namespace
}  // namespace quorel
