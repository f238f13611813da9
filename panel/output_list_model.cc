#include "panel/output_list_model.h"

namespace quorel {

int OutputListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant OutputListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const MixerStatus::Device& d = row.device;
  switch (role) {
    case NodeRole: return QString::fromStdString(d.name);
    case Qt::DisplayRole:
    case DescriptionRole: return QString::fromStdString(d.description.empty() ? d.name : d.description);
    case DefaultRole: return d.isDefault;
    case VolumeRole: return d.volume ? static_cast<int>(*d.volume) : -1;
    case MutedRole: return d.muted.value_or(false);
    case HeadphoneRole: return d.headphone ? QString::fromStdString(d.headphone->text) : QString();
    case CorrectionAppliesRole: return d.headphone && d.headphone->applies;
    case RuleHeadphoneRole:
      if (!row.rule || !row.rule->headphone) return QStringLiteral("auto");
      if (row.rule->headphone->empty()) return QStringLiteral("none");
      return QString::fromStdString(*row.rule->headphone);
    case RuleCeilingRole: return row.rule && row.rule->maxVolume ? static_cast<int>(*row.rule->maxVolume) : -1;
    case RuleProfileRole: return row.rule && row.rule->profile ? QString::fromStdString(*row.rule->profile) : QString();
    default: return {};
  }
}

QHash<int, QByteArray> OutputListModel::roleNames() const {
  return {{NodeRole, "node"},
          {DescriptionRole, "description"},
          {DefaultRole, "isDefault"},
          {VolumeRole, "volume"},
          {MutedRole, "muted"},
          {HeadphoneRole, "headphone"},
          {CorrectionAppliesRole, "correctionApplies"},
          {RuleHeadphoneRole, "ruleHeadphone"},
          {RuleCeilingRole, "ruleCeiling"},
          {RuleProfileRole, "ruleProfile"}};
}

void OutputListModel::update(const std::vector<MixerStatus::Device>& outputs, const Config& config) {
  std::vector<Row> next;
  for (const auto& d : outputs) {
    if (!d.own) next.push_back(Row{d, config.rule(d.name)});
  }
  const int before = rowCount();
  const int defaultBefore = defaultRow();
  bool sameOutputs = next.size() == rows_.size();
  for (std::size_t i = 0; sameOutputs && i < next.size(); ++i) sameOutputs = next[i].device.name == rows_[i].device.name;
  if (!sameOutputs) {
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
  } else {
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (rows_[i] == next[i]) continue;
      rows_[i] = std::move(next[i]);
      emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
  }
  if (rowCount() != before) emit countChanged();
  if (defaultRow() != defaultBefore) emit defaultRowChanged();
}

void OutputListModel::setImported(const std::optional<std::vector<MixerStatus::Correction>>& corrections) {
  QStringList names;
  if (corrections) {
    for (const auto& c : *corrections) names.append(QString::fromStdString(c.name));
  }
  if (names == imported_) return;
  imported_ = std::move(names);
  emit importedChanged();
}

QStringList OutputListModel::importedCorrections(const QString& filter) const {
  QStringList out;
  for (const QString& name : imported_) {
    if (name.contains(filter, Qt::CaseInsensitive)) out.append(name);
  }
  return out;
}

int OutputListModel::defaultRow() const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].device.isDefault) return static_cast<int>(i);
  }
  return -1;
}

int OutputListModel::rowOf(const QString& node) const {
  const std::string n = node.toStdString();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].device.name == n) return static_cast<int>(i);
  }
  return -1;
}

const MixerStatus::Device* OutputListModel::output(int row) const {
  return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)].device : nullptr;
}

}  // namespace quorel
