/* Workbooks written by libxlsxwriter for the import tests and the import benchmark.
 *   xlsxwriterfixture DIR              the test workbooks into DIR
 *   xlsxwriterfixture --members N FILE N members, written row by row (inline strings) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xlsxwriter.h>

static int members_workbook(const char *dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/xlsxwriter_members.xlsx", dir);
    lxw_workbook *wb = workbook_new(path);
    if (!wb)
        return 1;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "会员");
    lxw_worksheet *other = workbook_add_worksheet(wb, "其他");
    lxw_format *bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format *chinese_date = workbook_add_format(wb);
    format_set_num_format(chinese_date, "yyyy\"年\"m\"月\"d\"日\"");
    lxw_format *builtin_date = workbook_add_format(wb);
    format_set_num_format_index(builtin_date, 14);
    lxw_format *date_time = workbook_add_format(wb);
    format_set_num_format(date_time, "yyyy-mm-dd hh:mm");
    lxw_format *money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");

    const char *header[] = {"卡号", "会员姓名", "性别", "手机", "会员类型",
                            "充值次数", "充值金额", "累计积分", "注册时间"};
    for (int c = 0; c < 9; ++c)
        worksheet_write_string(ws, 0, c, header[c], bold);

    /* Row 2: a name in two runs of different fonts, a phone stored as a number. */
    worksheet_write_string(ws, 1, 0, "7001", NULL);
    lxw_rich_string_tuple first = {.format = bold, .string = "陈"};
    lxw_rich_string_tuple rest = {.format = NULL, .string = "一"};
    lxw_rich_string_tuple *name[] = {&first, &rest, NULL};
    worksheet_write_rich_string(ws, 1, 1, name, NULL);
    worksheet_write_string(ws, 1, 2, "男", NULL);
    worksheet_write_number(ws, 1, 3, 13700000001.0, NULL);
    worksheet_write_string(ws, 1, 4, "次数卡", NULL);
    worksheet_write_number(ws, 1, 5, 8, NULL);
    worksheet_write_number(ws, 1, 6, 0, NULL);
    lxw_datetime d1 = {2016, 5, 3, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 8, &d1, chinese_date);

    /* Row 3: an amount from a formula, read from the value saved with it. */
    worksheet_write_string(ws, 2, 0, "7002", NULL);
    worksheet_write_string(ws, 2, 1, "褚二", NULL);
    worksheet_write_string(ws, 2, 2, "女", NULL);
    worksheet_write_string(ws, 2, 3, "13700000002", NULL);
    worksheet_write_string(ws, 2, 4, "储蓄卡", NULL);
    worksheet_write_formula_num(ws, 2, 6, "=100.5*2", money, 201);
    lxw_datetime d2 = {2018, 2, 3, 0, 0, 0};
    worksheet_write_datetime(ws, 2, 8, &d2, builtin_date);

    /* Row 4: the card number stored as a number, a date with a time of day. */
    worksheet_write_number(ws, 3, 0, 7003, NULL);
    worksheet_write_string(ws, 3, 1, "卫三", NULL);
    worksheet_write_string(ws, 3, 2, "M", NULL);
    worksheet_write_string(ws, 3, 3, "13700000003", NULL);
    worksheet_write_string(ws, 3, 4, "贵宾卡", NULL);
    worksheet_write_number(ws, 3, 6, 66.66, money);
    worksheet_write_number(ws, 3, 7, 7, NULL);
    lxw_datetime d3 = {2020, 1, 1, 13, 0, 0};
    worksheet_write_datetime(ws, 3, 8, &d3, date_time);

    worksheet_write_string(other, 0, 0, "不读这张表", NULL);
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

static int many_members(long count, const char *path)
{
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook *wb = workbook_new_opt(path, &options);
    if (!wb)
        return 1;
    lxw_worksheet *ws = workbook_add_worksheet(wb, NULL);
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy/m/d");
    const char *header[] = {"会员卡号", "会员姓名", "性别", "会员通讯", "会员类型",
                            "充值次数", "充值金额", "累计积分", "注册时间"};
    for (int c = 0; c < 9; ++c)
        worksheet_write_string(ws, 0, c, header[c], NULL);
    const char *types[] = {"次数卡", "储值卡", "VIP卡"};
    const char *surnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄"};
    char text[64];
    for (long i = 0; i < count; ++i) {
        const lxw_row_t r = (lxw_row_t)(i + 1);
        snprintf(text, sizeof text, "%ld", 1000000000L + i);
        worksheet_write_string(ws, r, 0, text, NULL);
        snprintf(text, sizeof text, "%s%ld", surnames[i % 8], i);
        worksheet_write_string(ws, r, 1, text, NULL);
        worksheet_write_string(ws, r, 2, i % 2 ? "男" : "女", NULL);
        snprintf(text, sizeof text, "%ld", 13800000000L + i);
        worksheet_write_string(ws, r, 3, text, NULL);
        worksheet_write_string(ws, r, 4, types[i % 3], NULL);
        if (i % 3 == 0)
            worksheet_write_number(ws, r, 5, (double)(i % 20 + 1), NULL);
        worksheet_write_number(ws, r, 6, (double)(i % 100000) / 100.0, NULL);
        worksheet_write_number(ws, r, 7, (double)(i % 500), NULL);
        lxw_datetime d = {2010 + (int)(i % 15), 1 + (int)(i % 12), 1 + (int)(i % 28), 0, 0, 0};
        worksheet_write_datetime(ws, r, 8, &d, date);
    }
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--members") == 0)
        return many_members(atol(argv[2]), argv[3]);
    if (argc == 2)
        return members_workbook(argv[1]);
    fprintf(stderr, "usage: %s DIR | --members N FILE\n", argv[0]);
    return 2;
}
