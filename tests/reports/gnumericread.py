#!/usr/bin/python3
"""Opens a file with Gnumeric (its command-line converter ssconvert) the way a shop's spreadsheet
program opens it, and prints what its first sheet holds as JSON: for every cell the text it shows
unformatted, whether it is a number, and its formula if it has one.

Usage: gnumericread.py FILE [ENCODING]  (ENCODING: how a .csv file is to be read, e.g. GB18030)
"""
import csv
import gzip
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

GNM = "{http://www.gnumeric.org/v10.dtd}"


def convert(source, target, encoding, *options):
    command = ["ssconvert"]
    if encoding:
        command += ["--import-encoding=" + encoding]
    command += list(options) + [source, target]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    path = sys.argv[1]
    encoding = sys.argv[2] if len(sys.argv) > 2 else ""
    with tempfile.TemporaryDirectory() as folder:
        # What the cells show: every value of the first sheet, unformatted, in quotes.
        shown = os.path.join(folder, "shown.txt")
        convert(path, shown, encoding, "--export-type=Gnumeric_stf:stf_assistant",
                "--export-options=separator=, format=raw quoting-mode=always eol=unix")
        with open(shown, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))

        # What the cells are: Gnumeric's own file keeps each cell's type and formula.
        book = os.path.join(folder, "book.gnumeric")
        convert(path, book, encoding)
        with gzip.open(book) as f:
            root = ET.parse(f).getroot()
    sheet = root.find(GNM + "Sheets").find(GNM + "Sheet")
    numbers = {}
    formulas = {}
    shared = {}
    for cell in sheet.find(GNM + "Cells").findall(GNM + "Cell"):
        key = (int(cell.get("Row")), int(cell.get("Col")))
        text = cell.text or ""
        kind = cell.get("ValueType")
        expression = cell.get("ExprID")
        if kind is None:
            # A formula, or a use of one written earlier under the same ExprID.
            if expression is not None:
                if text:
                    shared[expression] = text
                text = shared.get(expression, text)
            formulas[key] = text
        else:
            numbers[key] = kind in ("30", "40")
    width = max([len(r) for r in rows] + [0])
    result = {
        "cells": [r + [""] * (width - len(r)) for r in rows],
        "numbers": [[numbers.get((r, c), False) for c in range(width)] for r in range(len(rows))],
        "formulas": [[formulas.get((r, c)) for c in range(width)] for r in range(len(rows))],
    }
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
