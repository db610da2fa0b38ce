/*
 * Shows a modal message box of one of seven kinds, or, while a MessageScript exists, answers it
 * from that script without showing anything. The script's constructor puts its Impl in one static
 * slot that showMessage reads. Its destructor empties that slot only if it still holds this
 * script, so the newest script is the one used. Each scripted box is recorded in shown and passed
 * to the hook. It is then answered from the queue, or recorded as unexpected when the queue is
 * empty.
 */
#include "ui/messagebox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QQueue>

namespace md::ui {

struct MessageScript::Impl
{
    QQueue<int> answers;
    QList<ShownMessage> shown;
    QList<ShownMessage> unexpected;
    std::function<void(const ShownMessage &)> hook;
};

namespace {
// A function-local static gives all scripts one shared slot, and returning a reference lets the
// constructor and destructor assign to it.
MessageScript::Impl *&activeScript()
{
    static MessageScript::Impl *script = nullptr;
    return script;
}

bool hasCancel(MessageKind kind)
{
    return kind == MessageKind::OkCancelQuestion || kind == MessageKind::OkCancelError ||
           kind == MessageKind::OkCancel;
}

QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::OkError:
    case MessageKind::OkCancelError:
        return QMessageBox::Critical;
    case MessageKind::OkQuestion:
    case MessageKind::OkCancelQuestion:
        return QMessageBox::Question;
    case MessageKind::OkExclamation:
        return QMessageBox::Warning;
    case MessageKind::Ok:
    case MessageKind::OkCancel:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

int showMessage(QWidget *parent, const QString &text, MessageKind kind)
{
    if (MessageScript::Impl *script = activeScript()) {
        const ShownMessage message{text, kind};
        script->shown.append(message);
        if (script->hook)
            script->hook(message);
        // With no answer queued, the box is answered OK so the code under test goes on, and
        // unexpected keeps it for the test to check.
        if (script->answers.isEmpty()) {
            script->unexpected.append(message);
            return kAnswerOk;
        }
        return script->answers.dequeue();
    }

    QMessageBox box(iconOf(kind), QStringLiteral("信息："), text, QMessageBox::NoButton, parent);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton *cancel = nullptr;
    if (hasCancel(kind)) {
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    // With no cancel button, every way of closing the box counts as OK. With one, only a click on
    // ok does, so Escape or closing the window answers Cancel.
    return box.clickedButton() == ok || !cancel ? kAnswerOk : kAnswerCancel;
}

MessageScript::MessageScript() : d(new Impl)
{
    activeScript() = d;
}

MessageScript::~MessageScript()
{
    if (activeScript() == d)
        activeScript() = nullptr;
    delete d;
}

void MessageScript::answer(int a) { d->answers.enqueue(a); }
void MessageScript::answerOk(int times)
{
    for (int i = 0; i < times; ++i)
        d->answers.enqueue(kAnswerOk);
}
void MessageScript::answerCancel(int times)
{
    for (int i = 0; i < times; ++i)
        d->answers.enqueue(kAnswerCancel);
}
void MessageScript::onShow(std::function<void(const ShownMessage &)> hook) { d->hook = std::move(hook); }
const QList<ShownMessage> &MessageScript::shown() const { return d->shown; }
QStringList MessageScript::texts() const
{
    QStringList out;
    for (const ShownMessage &m : d->shown)
        out.append(m.text);
    return out;
}
QList<ShownMessage> MessageScript::unexpected() const { return d->unexpected; }
int MessageScript::pendingAnswers() const { return int(d->answers.size()); }
void MessageScript::clear()
{
    d->answers.clear();
    d->shown.clear();
    d->unexpected.clear();
}

} // namespace md::ui
