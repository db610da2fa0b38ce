#pragma once

#include <QGroupBox>

class QComboBox;

namespace md::desk {

// 分组框_营业时间 "营业时间": the opening hours the appointment book's rows cover, on its
// 15-minute grid; closing must come after opening.
class BookingHoursBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit BookingHoursBox(QWidget *parent);

    void showCurrentValues();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void store();

    QComboBox *m_opens = nullptr;
    QComboBox *m_closes = nullptr;
};

} // namespace md::desk
