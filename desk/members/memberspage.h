#pragma once

#include <QWidget>

namespace md::desk {

class DeskContext;

// Page 1 "添加会员": the group box 分组框_添加会员 with the member form on the left and the member
// list 超级列表框_添加 on its right. The main window's layout routine sizes both.
class MembersPage final : public QWidget
{
    Q_OBJECT

public:
    explicit MembersPage(DeskContext &context, QWidget *parent = nullptr);
    ~MembersPage() override;

    // Reload member list: every record into 超级列表框_添加 (toolbar switch, after each change).
    void reloadMemberList();
    // Toolbar switch: the focus goes to 编辑框_入会卡号.
    void focusCardNumber();
    // Status clock: today's date into 编辑框_入时间.
    void setToday(const QString &dateText);

private:
    struct Impl;
    Impl *d;
};

} // namespace md::desk
