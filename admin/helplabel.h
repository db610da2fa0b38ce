#pragma once

#include <QLabel>

namespace md::admin {

// A plain-text label that wraps its text and, when the lines would not fit its height at the
// font's own line spacing, draws them closer together so that nothing is cut off. The help text
// beside the account controls needs this: CJK faces here have a larger line spacing than the
// small face the box was sized for.
class HelpLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit HelpLabel(QWidget *parent = nullptr);

    // The line step the text is drawn with at the current size (for the look check in tests).
    qreal lineStep() const;
    int lineCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Layout;
    Layout layOut() const;
};

} // namespace md::admin
