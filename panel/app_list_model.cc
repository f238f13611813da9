/*
 * Mirrors the mixer's application list as rows and turns each new list into the smallest row
 * signals it can. `update` removes rows that left, then either resets the model or walks the new
 * list, changing and inserting rows in place. `setLevels` follows a separate path for the frequent
 * peak values, which are stored beside the application so that an update of a staying row does not
 * lose them.
 */
#include "panel/app_list_model.h"

#include <algorithm>

#include "panel/desktop_icon.h"

namespace quorel {

AppListModel::AppListModel(QObject* parent) : AppListModel(desktopIconName, parent) {}

AppListModel::AppListModel(IconLookup icons, QObject* parent) : QAbstractListModel(parent), icons_(std::move(icons)) {}

int AppListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AppListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KeyRole: return QString::fromStdString(row.app.id);
    case Qt::DisplayRole:
    case NameRole: return QString::fromStdString(row.app.name.empty() ? row.app.id : row.app.name);
    case IconRole: return row.icon;
    case VolumeRole: return static_cast<int>(row.app.volume);
    case MutedRole: return row.app.muted;
    case PlayingRole: return row.app.playing;
    // Muting hides the level only here; the stored one keeps following the peaks.
    case LevelRole: return row.app.muted ? 0.0 : static_cast<double>(row.level);
    case OutputRole: return QString::fromStdString(row.app.output.value_or(std::string()));
    default: return {};
  }
}

QHash<int, QByteArray> AppListModel::roleNames() const {
  return {{KeyRole, "key"},         {NameRole, "name"},     {IconRole, "iconName"}, {VolumeRole, "volume"},
          {MutedRole, "muted"},     {PlayingRole, "playing"}, {LevelRole, "level"}, {OutputRole, "output"}};
}

int AppListModel::rowOf(const QString& key) const {
  const std::string k = key.toStdString();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].app.id == k) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into `rows_`, so use it before the next `update`, which may move or replace
// the rows.
const MixerStatus::Application* AppListModel::application(int row) const {
  return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)].app : nullptr;
}

void AppListModel::change(int row, MixerStatus::Application app) {
  Row& r = rows_[static_cast<std::size_t>(row)];
  // Equal data emits nothing, so views do not redraw rows that stayed the same.
  if (r.app == app) return;
  r.app = std::move(app);
  emit dataChanged(index(row), index(row));
}

void AppListModel::update(const std::vector<MixerStatus::Application>& applications) {
  const int before = rowCount();
  auto makeRow = [this](const MixerStatus::Application& app) {
    const QString key = QString::fromStdString(app.id);
    auto cached = iconCache_.find(key);
    // Each key is looked up once in the model's life, even if it leaves and returns; an empty
    // result is kept too.
    if (cached == iconCache_.end()) cached = iconCache_.emplace(key, icons_(key)).first;
    return Row{app, cached->second, 0};
  };
  auto in = [](const std::vector<MixerStatus::Application>& list, const std::string& key) {
    return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.id == key; });
  };
  // Rows of applications that left, from the back so the indices stay valid.
  for (int i = rowCount() - 1; i >= 0; --i) {
    if (in(applications, rows_[static_cast<std::size_t>(i)].app.id)) continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  // The staying rows must come in the new list's order; otherwise start afresh.
  std::vector<std::string> staying;
  for (const auto& a : applications) {
    if (rowOf(QString::fromStdString(a.id)) >= 0) staying.push_back(a.id);
  }
  // A key listed twice makes `staying` longer than `rows_` and so also leads to a reset: row a
  // with the list a, a gives 2 against 1.
  bool sameOrder = staying.size() == rows_.size();
  for (std::size_t i = 0; sameOrder && i < staying.size(); ++i) sameOrder = rows_[i].app.id == staying[i];
  if (!sameOrder) {
    beginResetModel();
    rows_.clear();
    for (const auto& a : applications) rows_.push_back(makeRow(a));
    endResetModel();
  } else {
    // Before step i the first i rows already match the list. Rows a, b with the list a, c, b: a is
    // compared, c is inserted at 1, and b is then found at 2.
    for (std::size_t i = 0; i < applications.size(); ++i) {
      const auto& a = applications[i];
      const int row = static_cast<int>(i);
      if (row < rowCount() && rows_[i].app.id == a.id) {
        change(row, a);
      } else {
        beginInsertRows({}, row, row);
        rows_.insert(rows_.begin() + row, makeRow(a));
        endInsertRows();
      }
    }
  }
  // Compares only the totals: two applications replaced by two others emit no `countChanged`.
  if (rowCount() != before) emit countChanged();
}

void AppListModel::setLevels(const std::map<std::string, float, std::less<>>& peaks) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto it = peaks.find(rows_[i].app.id);
    // An application missing from `peaks` falls to 0 rather than keeping its last level.
    const float level = it == peaks.end() ? 0.0f : it->second;
    if (rows_[i].level == level) continue;
    rows_[i].level = level;
    // The level is stored first, so unmuting, which signals all roles through `change`, shows the
    // current one.
    if (rows_[i].app.muted) continue;  // shows no level either way
    const int row = static_cast<int>(i);
    emit dataChanged(index(row), index(row), {LevelRole});
  }
}

}  // namespace quorel
