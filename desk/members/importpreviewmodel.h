#pragma once

#include "shop/memberimport.h"

#include <QAbstractTableModel>
#include <QList>

#include <memory>

namespace md::desk {

// Every row of the plan (or only those in trouble): its row number, the fields as they would be
// stored, and its problems; rows in trouble tinted.
class ImportPreviewModel final : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    static constexpr int kColumns = memberimport::kFieldCount + 2;

    void setPlan(std::shared_ptr<const memberimport::Plan> plan, bool onlyTrouble);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::shared_ptr<const memberimport::Plan> m_plan;
    QList<int> m_rows;
    bool m_filtered = false;
};

} // namespace md::desk
