/*
 * Drives the model with hand-made application lists and counts its signals, since views depend on
 * which rows are reported as changed and not only on the final contents. The tests cover row
 * order, single-row changes and levels, with icon lookups replaced by fixed functions so no
 * desktop entries are needed.
 */
#include "panel/app_list_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorel {
namespace {

// The name differs from the key, so a test can tell which of the two a role returned.
MixerStatus::Application app(const std::string& key, std::int64_t volume = 100, bool playing = true) {
  MixerStatus::Application a;
  a.id = key;
  a.name = key + " name";
  a.volume = volume;
  a.playing = playing;
  return a;
}

QStringList keys(const AppListModel& m) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r), AppListModel::KeyRole).toString();
  return out;
}

// The model cannot be copied or moved; returning it works because it is built directly in the
// caller's variable.
AppListModel model() {
  return AppListModel([](const QString& key) { return key == "b" ? QStringLiteral("b-icon") : QStringLiteral("generic"); },
                      nullptr);
}

TEST(AppListModel, RowsFollowTheMixersOrderAndKeepTheirPlace) {
  AppListModel m([](const QString&) { return QStringLiteral("generic"); }, nullptr);
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
  m.update({app("a"), app("b")});
  EXPECT_EQ(keys(m), (QStringList{"a", "b"}));
  struct Row {
    const char* name;
    std::vector<std::string> next;
    int resets, inserted, removed;
  };
  // Each case starts from the rows the previous one left, so their order matters. In the last, b
  // and a both leave, and x joins an empty list: two removals and one insertion, no reset.
  const Row rows[] = {
      {"one joins in the middle", {"a", "c", "b"}, 0, 1, 0},
      {"one leaves", {"a", "b"}, 0, 0, 1},
      {"same list", {"a", "b"}, 0, 0, 0},
      {"swapped: reset", {"b", "a"}, 1, 0, 0},
      {"all new", {"x"}, 0, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Spies add up over the whole test; cleared here, they count one update.
    resets.clear(), inserted.clear(), removed.clear();
    std::vector<MixerStatus::Application> apps;
    QStringList expected;
    for (const auto& k : row.next) apps.push_back(app(k)), expected << QString::fromStdString(k);
    m.update(apps);
    EXPECT_EQ(keys(m), expected);
    EXPECT_EQ(resets.count(), row.resets);
    EXPECT_EQ(inserted.count(), row.inserted);
    EXPECT_EQ(removed.count(), row.removed);
  }
}

TEST(AppListModel, ChangesOnlyTheRowThatChanged) {
  auto m = model();
  m.update({app("a", 100), app("b", 100)});
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
  m.update({app("a", 100), app("b", 55)});
  // Row a is equal to what the model holds, so only b may signal.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
  EXPECT_EQ(m.data(m.index(1), AppListModel::VolumeRole).toInt(), 55);
  EXPECT_EQ(m.data(m.index(1), AppListModel::IconRole).toString(), "b-icon");
  EXPECT_EQ(m.data(m.index(0), AppListModel::NameRole).toString(), "a name");
}

TEST(AppListModel, LevelsGoToTheirRowsAndAMutedRowShowsNone) {
  auto m = model();
  auto muted = app("b");
  muted.muted = true;
  m.update({app("a"), muted, app("c")});
  // "unknown" has no row and is ignored, and c gets 0 for want of a peak. 0.5 is exact as a float,
  // so it survives the widening to double.
  m.setLevels({{"a", 0.5f}, {"b", 0.9f}, {"unknown", 1.0f}});
  EXPECT_DOUBLE_EQ(m.data(m.index(0), AppListModel::LevelRole).toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(m.data(m.index(1), AppListModel::LevelRole).toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(m.data(m.index(2), AppListModel::LevelRole).toDouble(), 0.0);
  QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
  m.setLevels({{"a", 0.25f}});  // a silent: only its row changes
  // The stored level of b drops from 0.9 to 0 as well, but silently because it is muted; c was at
  // 0 already.
  ASSERT_EQ(changed.count(), 1);
  // The third signal argument is the list of roles.
  EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{AppListModel::LevelRole});
}

}  // namespace
}  // namespace quorel
