#!/usr/bin/python3
"""Writes the import tests' spreadsheets into the folder given: workbooks made by openpyxl, CSV
files made by Python's csv module in the encodings a shop's computer saves, and broken files."""
import csv
import datetime
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


HEADER = ["会员卡号", "会员姓名", "性别", "手机号码", "卡类型", "剩余次数", "余额", "积分",
          "入会日期", "备注"]

# Row 2 onwards; the comments say what the import makes of each row.
ROWS = [
    ["1001", "张三", "男", 13800000001, "计次卡", 10, 0, None, datetime.date(2016, 5, 3), "老客户"],
    ["1002", "李四", "女", "13800000002", "储值卡", None, 0.1 + 0.2, 12.5,
     datetime.datetime(2019, 12, 31, 18, 30), None],
    ["01003", "王五", "F", None, "VIP卡", None, 1000, None, "2020年2月29日", "=1+1"],
    [6228480012345678, "赵六", "男", "13800000004", "储值卡", None, 5, None, None, None],  # digits
    ["1005", "钱七", "男", "13800000005", "金卡", None, 5, None, None, None],  # card type
    ["1001", "孙八", "女", "13800000006", "次数卡", 3, 0, None, None, None],  # card repeated
    ["1007", None, "女", "13800000007", "次数卡", 3, 0, None, None, None],  # no name
    ["1008", "周九", "男", "13800000008", "次数卡", "十", 0, None, None, None],  # visits
    ["1009", "吴十", "女", "13800000009", "储蓄卡", None, 50, None, "2016-13-01", None],  # date
    ["1010", "郑十一", "男", "13800000010", "储蓄卡", None, "=G3*2", None, None, None],  # formula
]


def members_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "会员"
    ws.append(HEADER)
    for row in ROWS:
        ws.append(row)
    other = wb.create_sheet("备用")
    other.append(["这张表不读"])
    wb.save(path("openpyxl_members.xlsx"))


def english_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Card No", "Name", "Gender", "Mobile", "Card Type", "Visits", "Balance",
               "Points", "Join Date"])
    ws.append(["2001", "Alice", "F", "555-0101", "count card", 4, None, None,
               datetime.date(2021, 7, 1)])
    ws.append(["2002", "Bob", "male", "555-0102", "VIP", None, 88.8, 10, None])
    wb.save(path("openpyxl_english.xlsx"))


def workbook_1904():
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.append(["卡号", "姓名", "会员类型", "注册时间"])
    ws.append(["3001", "冯一", "次数卡", datetime.date(2016, 5, 3)])
    wb.save(path("openpyxl_1904.xlsx"))


def many_rows(count, name):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    ws.append(["卡号", "姓名", "会员类型", "余额"])
    for i in range(count):
        ws.append([str(500000 + i), "会员%d" % i, "储值卡", i % 100])
    wb.save(path(name))


CSV_HEADER = ["卡号", "姓名", "性别", "电话", "会员类型", "次数", "金额", "积分", "注册日期", "备注"]
CSV_ROWS = [
    ["4001", "欧阳,娜娜", "女", "13900000001", "储值卡", "", "1,234.50", "", "2016/5/3",
     "第一行\n第二行"],
    ["4002", "司马\"小\"明", "男", "13900000002", "计次卡", "12", "0", "0", "2017-01-02",
     "说, 逗号"],
    ["4003", "上官婉儿", "女", "13900000003", "贵宾卡", "", "￥300", "15", "", ""],
]


def csv_text(rows):
    buffer = io.StringIO()
    writer = csv.writer(buffer)
    writer.writerow(CSV_HEADER)
    writer.writerows(rows)
    return buffer.getvalue()


def csv_files():
    text = csv_text(CSV_ROWS)
    for name, encoding in [("members_utf8bom.csv", "utf-8-sig"), ("members_utf8.csv", "utf-8"),
                           ("members_gb18030.csv", "gb18030")]:
        with open(path(name), "wb") as f:
            f.write(text.encode(encoding))
    # Two files put together: the first half in UTF-8, the second in GB18030.
    lines = text.splitlines(keepends=True)
    with open(path("members_mixed.csv"), "wb") as f:
        f.write("".join(lines[:2]).encode("utf-8"))
        f.write("".join(lines[2:]).encode("gb18030"))
    # Records of other lengths than the header.
    with open(path("ragged.csv"), "wb") as f:
        f.write("卡号,姓名,会员类型\r\n5001,甲,储值卡\r\n5002,乙\r\n5003,丙,储值卡,多出来\r\n"
                "5004,丁,储值卡,,\r\n".encode("utf-8"))
    # Card numbers as a spreadsheet program shows long numbers, and as it keeps digits as text.
    with open(path("scientific.csv"), "wb") as f:
        f.write('卡号,姓名,会员类型\r\n6.22848E+15,甲,储值卡\r\n="00123",乙,储值卡\r\n'.encode())


def broken_files():
    open(path("empty.xlsx"), "wb").close()
    open(path("empty.csv"), "wb").close()
    with open(path("text_renamed.xlsx"), "wb") as f:
        f.write("卡号,姓名\r\n1,甲\r\n".encode("utf-8"))
    with open(path("old_format.xlsx"), "wb") as f:
        f.write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 504)
    with zipfile.ZipFile(path("no_workbook.xlsx"), "w") as z:
        z.writestr("hello.txt", "not a workbook")
    with open(path("binary.csv"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256)))
    with open(path("open_quote.csv"), "wb") as f:
        f.write('卡号,姓名\r\n1,"甲\r\n2,乙\r\n'.encode("utf-8"))
    with open(path("header_only.csv"), "wb") as f:
        f.write("卡号,姓名,会员类型\r\n".encode("utf-8"))


def bomb():
    """A workbook whose sheet says it unpacks to 3 GiB: refused before anything is unpacked."""
    src = path("openpyxl_english.xlsx")
    name = "xl/worksheets/sheet1.xml"
    data = bytearray(open(src, "rb").read())
    with zipfile.ZipFile(src) as z:
        info = z.getinfo(name)
    declared = 3 << 30
    # Local header: uncompressed size at offset 22.
    struct.pack_into("<I", data, info.header_offset + 22, declared)
    # Central directory entry of the same member: uncompressed size at offset 24.
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        assert at >= 0
        length = struct.unpack_from("<H", data, at + 28)[0]
        if bytes(data[at + 46:at + 46 + length]) == name.encode():
            struct.pack_into("<I", data, at + 24, declared)
            break
        at += 4
    with open(path("bomb.xlsx"), "wb") as f:
        f.write(data)


def dtd():
    """A sheet with a document type declaration (an entity expansion attack's first step)."""
    src = path("openpyxl_english.xlsx")
    with zipfile.ZipFile(src) as z, zipfile.ZipFile(path("dtd.xlsx"), "w") as o:
        for item in z.infolist():
            content = z.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                content = (b'<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">'
                           b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>' +
                           content.split(b"?>", 1)[-1])
            o.writestr(item, content)


def far_column():
    """One value in the last column a sheet can have: thousands of empty cells before it."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["卡号", "姓名"])
    ws.cell(row=2, column=1, value="1")
    ws.cell(row=2, column=16384, value="far")
    wb.save(path("far_column.xlsx"))


def number_formats():
    """Card and phone numbers as number cells shown through their formats, on the second sheet
    after a hidden backup sheet; the same workbook as Gnumeric writes it, when ssconvert is
    there (Gnumeric keeps the formats but writes no sheet as hidden)."""
    wb = openpyxl.Workbook()
    backup = wb.active
    backup.title = "备份"
    backup.append(["卡号", "姓名", "会员类型", "余额"])
    backup.append(["00881", "去年", "储值卡", 999])
    backup.sheet_state = "hidden"
    ws = wb.create_sheet("会员")
    ws.append(["卡号", "姓名", "会员类型", "余额", "手机"])
    formats = [
        (881, "00000", 1380000001, "00000000000"),  # 00881, 01380000001
        (1234, "0-000", 13800000002, "@"),  # 1-234, a text format shows the number as it is
        (7, '"NO"0000', 13800000003, "0"),  # NO0007
        (42, "#,##0.00", 13800000004, "General"),  # not a padding format: 42
        (990, "00000;[Red]-00000", None, None),  # the first section: 00990
        (1235, "[$-804]00000", None, None),  # a locale tag, as LibreOffice writes: 01235
        (56, "[Red]0000", None, None),  # a colour: 0056
        (57, "[>100]0000;0", None, None),  # a condition: not followed, 57
    ]
    for i, (card, card_format, phone, phone_format) in enumerate(formats, start=2):
        ws.append([card, "会员%d" % i, "储值卡", 100 + i, phone])
        ws.cell(row=i, column=1).number_format = card_format
        if phone_format:
            ws.cell(row=i, column=5).number_format = phone_format
    wb.active = 1
    wb.save(path("formats.xlsx"))
    if shutil.which("ssconvert"):
        subprocess.run(["ssconvert", path("formats.xlsx"), path("gnumeric_formats.xlsx")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def escaped_strings():
    """Texts with characters XML cannot carry, as Excel and libxlsxwriter escape them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["卡号", "姓名", "会员类型"])
    ws.append(["1", "甲ESCAPE1乙", "储值卡"])
    ws.append(["2", "ESCAPE2", "储值卡"])
    wb.save(path("escaped_tmp.xlsx"))
    with zipfile.ZipFile(path("escaped_tmp.xlsx")) as z, \
            zipfile.ZipFile(path("escaped.xlsx"), "w") as o:
        for item in z.infolist():
            content = z.read(item.filename)
            content = content.replace(b"ESCAPE1", b"_x000B_").replace(b"ESCAPE2",
                                                                       b"_x005F_x0041_ _x41_")
            o.writestr(item, content)
    os.remove(path("escaped_tmp.xlsx"))


def two_columns_one_field():
    """Both a top-up total and a balance, both a total and a usable count of points."""
    with open(path("two_balances.csv"), "wb") as f:
        f.write("卡号,姓名,会员类型,充值金额,余额,累计积分,可用积分,次数,剩余次数\r\n"
                "7001,甲,储值卡,500,120.50,800,300,10,4\r\n".encode("utf-8"))
    with open(path("unknown_balance.csv"), "wb") as f:
        f.write("卡号,姓名,会员类型,旧系统数值,备注\r\n"
                "7101,甲,储值卡,120.50,老客户\r\n7102,乙,储值卡,\"1,300\",\r\n".encode("utf-8"))
    # A stored-value balance under the name many shops' systems give it, beside the points.
    with open(path("stored_value.csv"), "wb") as f:
        f.write("卡号,姓名,卡类型,储值金额,剩余积分\r\n"
                "7201,甲,储值卡,1234.5,80\r\n7202,乙,次数卡,,5\r\n".encode("utf-8"))
    # The money under a name no field has, the points read: the money must not stay behind.
    with open(path("points_beside_unknown_money.csv"), "wb") as f:
        f.write("卡号,姓名,卡类型,旧系统数值,剩余积分\r\n"
                "7301,甲,储值卡,1234.5,80\r\n7302,乙,贵宾卡,66,5\r\n".encode("utf-8"))
    # The same tables as Gnumeric saves them as workbooks (its amounts are number cells).
    if shutil.which("ssconvert"):
        for name in ["two_balances", "unknown_balance", "stored_value",
                     "points_beside_unknown_money"]:
            subprocess.run(["ssconvert", path(name + ".csv"), path("gnumeric_" + name + ".xlsx")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    os.makedirs(out, exist_ok=True)
    members_workbook()
    english_workbook()
    workbook_1904()
    many_rows(150, "rows150.xlsx")
    csv_files()
    broken_files()
    bomb()
    dtd()
    far_column()
    number_formats()
    escaped_strings()
    two_columns_one_field()


main()
