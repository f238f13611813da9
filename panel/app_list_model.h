// `AppListModel`: the applications the mixer lists, in its order, for the window's rows and the
// tray's flyout. Each row: key, name, icon name (from its desktop entry), volume 0–200, muted,
// playing, live level (linear peak 0–1) and chosen output (a node name; empty for the default).
//
//   AppListModel m;
//   m.update(status.applications);          // rows for Radio, Podcast; rows kept where keys stay
//   m.setLevels({{"org.example.Radio", 0.4f}});   // Radio's level 0.4, every other row 0
//   m.data(m.index(0), AppListModel::VolumeRole)  // -> 80
//
// An update changes only what changed: rows of applications that stay keep their place (a list
// whose common keys come in another order is reset), so a focused row keeps its focus.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QAbstractListModel>

#include "mixer/status.h"

namespace quorel {

class AppListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    NameRole,
    IconRole,
    VolumeRole,
    MutedRole,
    PlayingRole,
    LevelRole,
    OutputRole,
  };
  Q_ENUM(Role)

  // Gives the icon name of an application key; by default its desktop entry's (desktopIconName).
  using IconLookup = std::function<QString(const QString& key)>;

  explicit AppListModel(QObject* parent = nullptr);
  AppListModel(IconLookup icons, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void update(const std::vector<MixerStatus::Application>& applications);
  void setLevels(const std::map<std::string, float, std::less<>>& peaks);

  // The row of an application key, or -1.
  Q_INVOKABLE int rowOf(const QString& key) const;
  [[nodiscard]] const MixerStatus::Application* application(int row) const;

 signals:
  void countChanged();

 private:
  struct Row {
    MixerStatus::Application app;
    QString icon;
    float level = 0;
  };
  void change(int row, MixerStatus::Application app);

  IconLookup icons_;
  std::vector<Row> rows_;
  std::map<QString, QString> iconCache_;
};

}  // namespace quorel
