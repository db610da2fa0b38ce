#!/usr/bin/python3
"""Reads an export back the way a shop's spreadsheet tools do, and prints it as JSON:
.xlsx through openpyxl (every sheet: cells with their Python types, widths, frozen panes),
.csv through the csv module in the encoding given."""
import csv
import datetime
import json
import sys


def cell(value):
    if isinstance(value, datetime.datetime):
        return {"datetime": value.strftime("%Y-%m-%d %H:%M:%S")}
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return {"number": value}
    return value


def xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    out = {}
    for sheet in book.worksheets:
        out[sheet.title] = {
            "rows": [[cell(c.value) for c in row] for row in sheet.iter_rows()],
            "frozen": sheet.freeze_panes,
            "widths": {k: v.width for k, v in sheet.column_dimensions.items() if v.width},
        }
    return out


def csvfile(path, encoding):
    with open(path, newline="", encoding=encoding) as f:
        return {"rows": list(csv.reader(f))}


if __name__ == "__main__":
    path = sys.argv[1]
    if path.endswith(".xlsx"):
        result = xlsx(path)
    else:
        result = csvfile(path, sys.argv[2])
    json.dump(result, sys.stdout, ensure_ascii=False)
