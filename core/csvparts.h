#pragma once

#include "core/spreadsheet.h"

// What the whole-file CSV reader and the streaming one share, so that both read alike.
namespace md::sheet::detail {

// A field's text as a cell: a string formula ="…" read as its text, an error value kept one.
Cell csvCell(QString text);
QString emptyFileText();
QString tooLargeText(const Limits &limits);
QString tooManyRowsText(const Limits &limits);
QString tooManyCellsText(const Limits &limits);

} // namespace md::sheet::detail
