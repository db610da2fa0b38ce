#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace md::ui {

// The seven kinds of message box; every box carries the caption "信息：".
enum class MessageKind {
    Ok,
    OkError,
    OkQuestion,
    OkExclamation,
    OkCancelQuestion,
    OkCancelError,
    OkCancel,
};

inline constexpr int kAnswerOk = 0;
inline constexpr int kAnswerCancel = 1;

// Shows a modal message box; answers 0 for OK, 1 for Cancel.
int showMessage(QWidget *parent, const QString &text, MessageKind kind);

struct ShownMessage
{
    QString text;
    MessageKind kind;
};

// Test support: while a script exists, no box is shown. Each box takes the next queued answer and
// is recorded; a box with no answer queued is recorded as unexpected and answered OK.
class MessageScript final
{
public:
    MessageScript();
    ~MessageScript();
    MessageScript(const MessageScript &) = delete;
    MessageScript &operator=(const MessageScript &) = delete;

    void answer(int answer); // queue one answer (kAnswerOk or kAnswerCancel)
    void answerOk(int times = 1);
    void answerCancel(int times = 1);
    // Runs when a box comes up, before it is answered (a test can look at the windows then).
    void onShow(std::function<void(const ShownMessage &)> hook);

    const QList<ShownMessage> &shown() const;
    QStringList texts() const;
    QList<ShownMessage> unexpected() const;
    int pendingAnswers() const;
    void clear();

    struct Impl;

private:
    Impl *d;
};

} // namespace md::ui
