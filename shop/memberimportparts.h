#pragma once

#include "core/spreadsheet.h"
#include "shop/memberimport.h"

#include <QDate>
#include <QList>
#include <QString>

// What the parts of the member import share (memberimport.cpp: the columns and the header,
// importplan.cpp: the rows checked, importrun.cpp: the import), so that all read a row alike.
namespace md::memberimport::detail {

// Full-width letters, digits and signs to their single-byte forms; the ideographic space to a
// space.
QString folded(const QString &text);

// A name as compared: folded, lower case, without bracketed notes ("余额(元)"), spaces and
// punctuation.
QString nameKey(const QString &name);

// The row's cell in column, or an empty one.
const sheet::Cell &cellAt(const sheet::Row &row, int column);

// The columns whose header names the field.
QList<int> claimsOf(const Header &header, Field field);

// One row's fields checked and turned into what the member file stores.
void checkRow(const sheet::Row &row, const Mapping &mapping, const Header &header,
              const HeldCards &held, const QDate &today, PlannedRow &out);

} // namespace md::memberimport::detail
