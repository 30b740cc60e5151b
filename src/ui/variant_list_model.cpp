#include "variant_list_model.h"

namespace ostrel {

VariantListModel::VariantListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int VariantListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VariantListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int r = role - Qt::UserRole - 1;
    if (r < 0 || r >= roles_.size()) return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[r]));
}

QHash<int, QByteArray> VariantListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
    return names;
}

void VariantListModel::setRows(QList<QVariantMap> rows) {
#ifndef QT_NO_DEBUG
    // A key that is no role never reaches a view: a misspelt name shows as a blank.
    for (const QVariantMap& row : rows) {
        for (auto key = row.keyBegin(); key != row.keyEnd(); ++key) {
            Q_ASSERT_X(roles_.contains(key->toLatin1()), "VariantListModel::setRows",
                       qPrintable(QStringLiteral("\"%1\" is not a role").arg(*key)));
        }
    }
#endif
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (countChanges) emit countChanged();
}

void VariantListModel::updateRow(int row, const QVariantMap& values) {
    if (row < 0 || row >= rows_.size()) return;
    QList<int> changed;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (rows_[row].value(it.key()) == it.value()) continue;
        rows_[row].insert(it.key(), it.value());
        const qsizetype r = roles_.indexOf(it.key().toLatin1());
        if (r >= 0) changed << Qt::UserRole + 1 + static_cast<int>(r);
    }
    if (!changed.isEmpty()) emit dataChanged(index(row), index(row), changed);
}

}  // namespace ostrel
