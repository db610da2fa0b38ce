#pragma once

#include <QWidget>

namespace md::desk {

class DeskContext;

// Page 2 "刷卡记录": 分组框_刷卡 across the top (swiping and queries) and the swipe list
// 超级列表框_刷卡 below it. The main window's layout routine sizes both.
class SwipePage final : public QWidget
{
    Q_OBJECT

public:
    explicit SwipePage(DeskContext &context, QWidget *parent = nullptr);
    ~SwipePage() override;

    // Toolbar switch, first step: the full swipe list.
    void loadSwipeList();
    // Toolbar switch, last steps: focus in 编辑框_刷卡号, first query type selected.
    void prepareForScan();

private:
    struct Impl;
    Impl *d;
};

} // namespace md::desk
