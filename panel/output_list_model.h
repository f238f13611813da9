// `OutputListModel`: the outputs the mixer lists (its own processing sinks left out), with their
// volume, mute, whether each is the default, its headphone correction and its device rule.
//
//   OutputListModel m;
//   m.update(status.outputs, config);   // one row per output, in the mixer's order
//   m.data(m.index(0), OutputListModel::DefaultRole)       // -> true
//   m.data(m.index(0), OutputListModel::HeadphoneRole)     // -> "Sony WH-1000XM5 (guessed …)"
//   m.data(m.index(0), OutputListModel::RuleHeadphoneRole) // -> "" (automatic: no rule names a model)
//   m.setImported(status.corrections);              // the corrections the user imported
//   m.importedCorrections("hd")                     // -> {"My HD 600"}: those whose names hold "hd"
//
// Rows stay in place while the same outputs are listed in the same order; otherwise the model resets.
#pragma once

#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QStringList>

#include "core/config/config.h"
#include "mixer/status.h"

namespace quorel {

class OutputListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  Q_PROPERTY(int defaultRow READ defaultRow NOTIFY defaultRowChanged)
  // The names of the imported corrections, in the mixer's order.
  Q_PROPERTY(QStringList imported READ imported NOTIFY importedChanged)
 public:
  enum Role {
    NodeRole = Qt::UserRole + 1,  // node.name, the output's stable identifier
    DescriptionRole,
    DefaultRole,
    VolumeRole,                   // 0 … 100 on the cubic scale desktop controls show; -1 unknown
    MutedRole,
    HeadphoneRole,                // one line about its headphone correction; empty for none
    CorrectionAppliesRole,
    RuleHeadphoneRole,            // "auto" (no rule names one), "none", or the model the rule names
    RuleCeilingRole,              // the rule's volume ceiling in percent, or -1
    RuleProfileRole,              // the profile the rule switches to, or ""
  };
  Q_ENUM(Role)

  // The rule's headphone value for "no correction on this output": a model no table holds, so
  // the mixer applies nothing.
  static constexpr const char* noHeadphone = "";

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void update(const std::vector<MixerStatus::Device>& outputs, const Config& config);
  // The imported corrections the status lists (nothing: none).
  void setImported(const std::optional<std::vector<MixerStatus::Correction>>& corrections);

  [[nodiscard]] QStringList imported() const { return imported_; }
  // The imported corrections whose names contain `filter` (any case), in the mixer's order.
  Q_INVOKABLE QStringList importedCorrections(const QString& filter) const;

  // The row of the default output, or -1.
  [[nodiscard]] int defaultRow() const;
  // The row of a node name, or -1.
  Q_INVOKABLE int rowOf(const QString& node) const;
  [[nodiscard]] const MixerStatus::Device* output(int row) const;

 signals:
  void countChanged();
  void defaultRowChanged();
  void importedChanged();

 private:
  struct Row {
    MixerStatus::Device device;
    std::optional<DeviceRule> rule;
    friend bool operator==(const Row&, const Row&) = default;
  };
  std::vector<Row> rows_;
  QStringList imported_;
};

}  // namespace quorel
