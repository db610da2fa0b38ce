// The login window: its controls and appearance, the first start, the login's checks and
// messages, and what a successful login opens.
#include "support/deskshell.h"
#include "support/pngheader.h"

#include "config/config.h"
#include "desk/login/recoverysheet.h"
#include "ui/theme.h"

#include "desk/settings/appearance.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMovie>
#include <QPrinter>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace md;
using namespace md::test;
using md::desk::DeskApp;
using md::desk::LoginWindow;
using md::desk::MainWindow;
namespace appearance = md::desk::appearance;
using md::ui::MessageKind;

namespace {

// Message expected when the typed name matches no listed account; the unknown-name,
// other-letter-case and trailing-space rows all expect it, so the name lookup is exact and
// case-sensitive and does not trim spaces.
const QString kUnknownName =
    QStringLiteral("管理员名称与密码错误\r\n\r\n     请重新输入！！！\r\n\r\n"
                   "或者联系超级管理员添加新管理员");
// First question on a start that finds no administrator file; OK goes on to create the files,
// Cancel ends the start without creating anything.
const QString kFirstStartQuestion = QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
// Second question, asked only after the files were created; in firstStartAsksAndEnds OK here
// records one relaunch and Cancel records none.
const QString kRestartQuestion = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");

// Watches a FIFO for a reader: whoever opens it for reading blocks until a writer comes, so the
// watcher opens it for writing as soon as that happens, which lets the reader go on (it reads
// an empty file) and records that it happened.
class FifoReaderReleaser final
{
public:
    // The thread starts in the initialiser list and runs watch() at once, so m_thread must stay
    // declared after m_path, m_stop and m_released; members are initialised in declaration order,
    // and moving it up would let watch() read members not yet built.
    explicit FifoReaderReleaser(const QString &path)
        : m_path(QFile::encodeName(path)), m_thread([this] { watch(); })
    {}
    // Joining here means the watching thread never outlives the members it reads, even when a test
    // leaves early through a failed QVERIFY.
    ~FifoReaderReleaser() { stop(); }

    // Ends the watch; true when a reader opened the FIFO meanwhile.
    bool stop()
    {
        // Setting the flag first lets the loop leave after at most one 5 ms sleep; a second call
        // finds the thread no longer joinable and just returns the stored result.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_released;
    }

private:
    void watch()
    {
        while (!m_stop) {
            // Without a reader this fails at once; with one it opens and releases the reader.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            // The open succeeds only while some reader is blocked opening the FIFO, so a valid
            // descriptor is proof that a reader came; closing it gives that reader end-of-file.
            if (fd >= 0) {
                m_released = true;
                ::close(fd);
            }
            // The poll period bounds both how long a reader stays blocked and how long stop()
            // waits, about 5 ms in each case.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Encoded once to the file-system encoding so the watching thread passes plain bytes to open()
    // with no QString work.
    QByteArray m_path;
    // Atomic because the test thread writes it and the watching thread reads it.
    std::atomic<bool> m_stop{false};
    // Written by the watching thread and read by stop() on the test thread, hence atomic.
    std::atomic<bool> m_released{false};
    // Last member on purpose: it starts running watch() as soon as it is constructed.
    std::thread m_thread;
};

} // namespace

// Each test makes a TempRunDir, copies the template files it needs, installs a MessageScript that
// records every message box and supplies the answers, then starts a DeskApp and drives its login
// window.
class TestLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Font substitutions let the banner font check find a Kai face; turning off
    // quit-on-last-window keeps the test application alive when a test closes the login or main
    // window.
    void initTestCase()
    {
        ui::installFontSubstitutions();
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(m_templates.isValid());
    }

    // Closing every record file and dropping connections after each test means the next test opens
    // its own run directory's files rather than a handle left from the previous one.
    void cleanup()
    {
        records().closeAll();
        records().dropConnections();
    }

    // Each row gives a control's object name, its geometry inside the window and its text; an
    // empty text is expected for the picture label and for the boxes, whose text is not checked.
    void windowHasItsControlsInPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::newRow("background") << "图片框_启动背景" << QRect(0, 0, 368, 220) << "";
        QTest::newRow("banner") << "透明标签_软件启动标语" << QRect(0, 0, 368, 96)
                                << "禾川软件开发工作室";
        QTest::newRow("name caption") << "透明标签2" << QRect(90, 108, 56, 24) << "用户名";
        QTest::newRow("names") << "组合框_用户名" << QRect(143, 110, 136, 20) << "";
        QTest::newRow("password caption") << "透明标签3" << QRect(90, 135, 48, 24) << "密 码";
        QTest::newRow("password") << "编辑框_登录密码" << QRect(143, 137, 136, 20) << "";
        QTest::newRow("tool button") << "按钮用户管理" << QRect(104, 172, 64, 24) << "用户管理";
        QTest::newRow("login button") << "按钮登陆" << QRect(210, 172, 64, 24) << "登  陆";
    }

    void windowHasItsControlsInPlace()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        QVERIFY(QTest::qWaitForWindowExposed(login));

        QCOMPARE(login->windowTitle(), QStringLiteral("青柠V0.1版"));
        // frameGeometry includes the window frame, so this checks the outer size rather than the
        // client area.
        QCOMPARE(login->frameGeometry().size(), QSize(369, 249));
        QWidget *control = login->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->geometry(), place);
        // Text is compared only for labels and buttons; for the combo box and line edit neither
        // branch matches and only the geometry counts.
        if (auto *label = qobject_cast<QLabel *>(control))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QPushButton *>(control))
            QCOMPARE(button->text(), text);
        // Checked in every row: the password box hides what is typed, and starting shows no
        // message at all.
        QCOMPARE(passwordBox(login)->echoMode(), QLineEdit::Password);
        QVERIFY(script.shown().isEmpty());
    }

    void bannerFollowsTheConfigurationFile_data()
    {
        // The list is flattened pairs: even positions are keys, odd positions their values,
        // written in order before the start.
        QTest::addColumn<QStringList>("keys"); // key, value, key, value ...
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pointSize"); // 0: the window's default size
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("alignment");
        // Without stored keys the banner keeps its built-in text, 18 points, red and horizontally
        // centred.
        QTest::newRow("no file") << QStringList{} << "禾川软件开发工作室" << 18 << QColor(255, 0, 0)
                                 << int(Qt::AlignHCenter);
        // The stored colour 16711680 is 0xFF0000 and is expected as QColor(0, 0, 255), so the
        // number is read with red in the low byte; alignment 2 gives AlignRight.
        QTest::newRow("stored values")
            << QStringList{"软件启动标语",     "青柠美发", "启动标语字体大小", "24",
                           "启动标语字体颜色", "16711680", "启动标语对齐方式", "2"}
            << "青柠美发" << 24 << QColor(0, 0, 255) << int(Qt::AlignRight);
        // A size of 18.9 is cut to 18, not rounded to 19, and alignment 0 gives AlignLeft.
        QTest::newRow("fraction truncated")
            << QStringList{"启动标语字体大小", "18.9", "启动标语对齐方式", "0"}
            << "禾川软件开发工作室" << 18 << QColor(255, 0, 0) << int(Qt::AlignLeft);
        // A size that is no number leaves the banner at the window's own font size, which the 0 in
        // the pointSize column selects below.
        QTest::newRow("no number") << QStringList{"启动标语字体大小", "大"} << "禾川软件开发工作室"
                                   << 0 << QColor(255, 0, 0) << int(Qt::AlignHCenter);
    }

    void bannerFollowsTheConfigurationFile()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, text);
        QFETCH(int, pointSize);
        QFETCH(QColor, colour);
        QFETCH(int, alignment);
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        // Stepping by two with i + 1 < size means a trailing key without a value is skipped
        // instead of reading past the end.
        for (int i = 0; i + 1 < keys.size(); i += 2)
            QVERIFY(config::writeKey(keys.at(i), keys.at(i + 1)));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());

        auto *banner = child<QLabel>(desk.loginWindow(), "透明标签_软件启动标语");
        QCOMPARE(banner->text(), text);
        // A zero in the data means no explicit size was set, so the window's font size is the
        // expected one.
        QCOMPARE(banner->font().pointSize(),
                 pointSize ? pointSize : desk.loginWindow()->font().pointSize());
        QCOMPARE(banner->palette().color(QPalette::WindowText), colour);
        // Masking keeps only the horizontal flags, so a vertical alignment set by the window does
        // not spoil the comparison.
        QCOMPARE(int(banner->alignment() & Qt::AlignHorizontal_Mask), alignment);
        // "楷体" is drawn with an installed Kai face.
        QVERIFY2(QFontInfo(banner->font()).family().contains(QStringLiteral("Kai")),
                 qPrintable(QFontInfo(banner->font()).family()));
        QVERIFY(script.shown().isEmpty());
    }

    void backgroundPictureIsReadWhole()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        // A small solid picture written into the run directory gives a known 40 by 30 size to
        // compare against.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString picture = dir.file(QStringLiteral("背景.png"));
        QVERIFY(image.save(picture));
        QVERIFY(config::writeKey(config::keys::kLoginBackground, picture));
        // With mode 2 the picture is expected unscaled and centred, as the size and alignment
        // checks below show.
        QVERIFY(config::writeKey(config::keys::kLoginBackgroundMode, QStringLiteral("2")));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        auto *background = child<QLabel>(desk.loginWindow(), "图片框_启动背景");
        QCOMPARE(background->pixmap().size(), QSize(40, 30));
        QCOMPARE(background->alignment(), Qt::AlignCenter);

        // A path to nothing gives an empty picture and no message.
        QVERIFY(
            config::writeKey(config::keys::kLoginBackground, dir.file(QStringLiteral("无.png"))));
        // applyAppearance rereads the configuration in the running window, so no restart is needed
        // to see the new path.
        desk.loginWindow()->applyAppearance();
        QVERIFY(background->pixmap().isNull());
        QVERIFY(script.shown().isEmpty());
    }

    void backgroundThatIsNoPictureToRead_data()
    {
        // Each kind is something a background path can name but no picture can be read from: a
        // FIFO that would block a reader, a directory, a large sparse file, and a large file whose
        // header claims a huge picture.
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("huge file, no picture") << "huge";
        QTest::newRow("huge picture header") << "huge picture";
    }

    // Whatever the configuration names as background, the login window comes up, an operator
    // logs in, and the window comes back at the end of the session.
    void backgroundThatIsNoPictureToRead()
    {
        // Account and member files are both copied because this test also logs in and ends a
        // session.
        QFETCH(QString, kind);
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        const QString path = dir.file(QStringLiteral("背景.png"));
        // Held in a unique_ptr so the watching thread is stopped and joined even when a check
        // fails and the test returns early.
        std::unique_ptr<FifoReaderReleaser> releaser;
        if (kind == QLatin1String("fifo")) {
            // mkfifo returns 0 on success; the 0600 mode keeps the FIFO to the test user.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            // Started before DeskApp, so if the login window opened the FIFO for reading it would
            // be released instead of blocking the GUI thread, and stop() would report it.
            releaser = std::make_unique<FifoReaderReleaser>(path);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == QLatin1String("huge picture"))
                QVERIFY(file.write(pngHeader(60000, 60000)) > 0);
            // resize extends the file to 64 MiB without writing the bytes, so the rest reads as
            // zeros.
            QVERIFY(file.resize(64 * 1024 * 1024)); // sparse: costs no disk
        }
        QVERIFY(config::writeKey(config::keys::kLoginBackground, path));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        auto *background = child<QLabel>(login, "图片框_启动背景");
        // The picture may load in the background; the test waits up to 60 seconds for loading to
        // end before checking the result.
        QTRY_VERIFY_WITH_TIMEOUT(!appearance::isPictureLoading(background), 60000);
        // Neither a still picture nor an animation is left on the label.
        QVERIFY(background->pixmap().isNull() && !background->movie());

        // Logging in with the default account proves the login window still works after the failed
        // load.
        typeAndLogIn(login, QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        QPointer<MainWindow> main = desk.mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // The spy is made before close() so the session-end signal cannot be missed.
        QSignalSpy decided(&desk, &DeskApp::sessionEndDone);
        main->close();
        QTRY_COMPARE(decided.count(), 1);
        // After the session ends the login window is shown again, which starts another load of the
        // same background.
        QVERIFY(login->isVisible());
        // The second load must end the same way as the first: no picture and no message.
        QTRY_VERIFY_WITH_TIMEOUT(!appearance::isPictureLoading(background), 60000);
        QVERIFY(background->pixmap().isNull());
        QVERIFY(script.shown().isEmpty());
        // stop() returns true only if a reader opened the FIFO, so this asserts the login window
        // never opened it at all.
        if (releaser)
            QVERIFY2(!releaser->stop(), "the login window opened the FIFO");
    }

    // Banner and title come from a file anyone can edit: markup in them is shown as written.
    void bannerAndTitleAreNeverMarkup()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        const QString markup = QStringLiteral("<b>x</b>");
        // Confirms Qt's auto-detection would treat the text as rich text, so the PlainText check
        // below is meaningful and not satisfied by accident.
        QVERIFY(Qt::mightBeRichText(markup));
        QVERIFY(config::writeKey(config::keys::kBanner, markup));
        QVERIFY(config::writeKey(config::keys::kTitle, markup));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        auto *banner = child<QLabel>(desk.loginWindow(), "透明标签_软件启动标语");
        QCOMPARE(banner->text(), markup);
        QCOMPARE(banner->textFormat(), Qt::PlainText);

        typeAndLogIn(desk.loginWindow(), QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        QVERIFY(desk.mainWindow());
        // The title is configured alongside the banner but shown on the main window, so a login is
        // needed to reach it.
        auto *title = child<QLabel>(desk.mainWindow(), "透明标签_软件标题");
        QCOMPARE(title->text(), markup);
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QVERIFY(script.shown().isEmpty());
    }

    // --- first start ----------------------------------------------------------------------------

    void firstStartAsksAndEnds_data()
    {
        // Answers are consumed in order, one for each question shown.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<bool>("filesCreated");
        QTest::addColumn<int>("restarts");
        // Cancel on the first question: only that question is asked, nothing is created and
        // nothing is relaunched.
        QTest::newRow("Cancel") << QList<int>{ui::kAnswerCancel} << QStringList{kFirstStartQuestion}
                                << false << 0;
        QTest::newRow("OK, Cancel")
            << QList<int>{ui::kAnswerOk, ui::kAnswerCancel}
            << QStringList{kFirstStartQuestion, kRestartQuestion} << true << 0;
        // OK twice: files are created and the program relaunches once.
        QTest::newRow("OK, OK") << QList<int>{ui::kAnswerOk, ui::kAnswerOk}
                                << QStringList{kFirstStartQuestion, kRestartQuestion} << true << 1;
    }

    void firstStartAsksAndEnds()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, questions);
        QFETCH(bool, filesCreated);
        QFETCH(int, restarts);
        TempRunDir dir;
        LaunchRecorder launches;
        // A new shop's recovery sheet comes up once the files are made: printed and closed.
        int sheets = 0;
        // Replaces the print dialog with one that prints to a PDF in the run directory and reports
        // acceptance, so no dialog blocks the test.
        desk::RecoverySheetWindow::setPrintDialog([&dir](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.file(QStringLiteral("sheet.pdf")));
            return true;
        });
        // Replaces showing the sheet: counts each sheet, prints it through the hook above and
        // accepts it at once.
        desk::RecoverySheetWindow::setPresenter([&sheets](desk::RecoverySheetWindow &sheet) {
            ++sheets;
            sheet.print();
            sheet.accept();
        });
        // The hooks are static, so the guard resets them when the test ends, also on an early
        // return, and later tests get the normal dialogs.
        const auto unhook = qScopeGuard([] {
            desk::RecoverySheetWindow::setPrintDialog({});
            desk::RecoverySheetWindow::setPresenter({});
        });
        {
            // The inner block destroys the script and DeskApp before the file checks, so nothing
            // from this start stays open.
            ui::MessageScript script;
            for (int answer : answers)
                script.answer(answer);
            DeskApp desk;
            QSignalSpy ended(&desk, &DeskApp::ended);
            // start() returns false in every row: the first-start path ends this run whatever is
            // answered.
            QVERIFY(!desk.start());
            QCOMPARE(script.texts(), questions);
            for (const ui::ShownMessage &shown : script.shown())
                QCOMPARE(shown.kind, MessageKind::OkCancelQuestion);
            // No message appeared beyond the scripted questions.
            QVERIFY(script.unexpected().isEmpty());
            QVERIFY(desk.hasEnded());
            QCOMPARE(ended.count(), 1);
            QVERIFY(!desk.loginWindow());
            // The run left no record file open.
            QVERIFY(records().currentPath().isEmpty());
        }
        QCOMPARE(QFileInfo::exists(adminDatabasePath()), filesCreated);
        QCOMPARE(QFileInfo::exists(memberDatabasePath()), filesCreated);
        // A recovery sheet appears once when the files were made and never otherwise.
        QCOMPARE(sheets, filesCreated ? 1 : 0);
        QCOMPARE(launches.launches().size(), restarts);
        // A restart launches the sibling memberdesk program without arguments.
        if (restarts) {
            QCOMPARE(launches.launches().first().program,
                     siblingProgramPath(QStringLiteral("memberdesk")));
            QVERIFY(launches.launches().first().arguments.isEmpty());
        }
        if (!filesCreated)
            return;

        // The new files: one default account, an empty member file; the next start just lists.
        const Expected<QList<admindb::Account>> accounts = admindb::list(adminDatabasePath());
        QVERIFY(accounts);
        QCOMPARE(accounts->size(), 1);
        QCOMPARE(accounts->first().name, QStringLiteral("QMX7软件"));
        // The default password checks as a super administrator in the new file.
        QCOMPARE(admindb::checkFirstByName(adminDatabasePath(), QStringLiteral("QMX7软件"),
                                           QStringLiteral("908070"))
                     .value(),
                 admindb::Check::Super);
        QVERIFY(memberdb::open(memberDatabasePath()).ok());
        QCOMPARE(records().recordCount().value(), 0);
        // Closed so the second start below opens the new member file itself.
        records().closeAll();

        ui::MessageScript again;
        DeskApp next;
        QVERIFY(next.start());
        // Waits until the name list has been filled before reading it.
        next.loginWindow()->waitForAdministratorList();
        QVERIFY(again.shown().isEmpty());
        QCOMPARE(listedNames(next.loginWindow()), QStringList{QStringLiteral("QMX7软件")});
        // The single account is listed with record number 1.
        QCOMPARE(listedRecordNumbers(next.loginWindow()), QList<int>{1});
    }

    void firstStartThatCannotCreateKeepsTheWindow()
    {
        TempRunDir dir;
        // A run directory that does not exist: nothing can be created there.
        qputenv("MEMBERDESK_HOME", dir.file(QStringLiteral("不存在/目录")).toUtf8());
        LaunchRecorder launches;
        ui::MessageScript script;
        script.answerOk();
        DeskApp desk;
        // Unlike the first-start ending, start() succeeds here: the failed creation leaves the
        // login window open with an empty list and no relaunch.
        QVERIFY(desk.start());
        QCOMPARE(script.texts(), QStringList{kFirstStartQuestion});
        QVERIFY(desk.loginWindow()->isVisible());
        QCOMPARE(nameBox(desk.loginWindow())->count(), 0);
        QVERIFY(launches.launches().isEmpty());
        QVERIFY(!desk.hasEnded());
    }

    void existingFileWithoutAccountsListsNothing()
    {
        TempRunDir dir;
        // An administrator file with no accounts counts as existing, so the first-start question
        // is not asked.
        QVERIFY(makeEmptyAccountFile());
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        desk.loginWindow()->waitForAdministratorList();
        QVERIFY(script.shown().isEmpty());
        QCOMPARE(nameBox(desk.loginWindow())->count(), 0);
        QVERIFY(QFileInfo::exists(adminDatabasePath()));
    }

    // --- the login's checks -------------------------------------------------------------------

    void loginFailures_data()
    {
        // default copies the template; damaged and empty replace it; removed copies it and deletes
        // it after the list is loaded.
        QTest::addColumn<QString>("file"); // default, damaged, empty, removed
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("nameAfter");
        QTest::addColumn<QString>("passwordAfter");
        QTest::addColumn<bool>("focusOnPassword");

        const int ok = int(MessageKind::Ok);
        const int error = int(MessageKind::OkError);
        const QString admin = QStringLiteral("QMX7软件");
        // The name was listed before the file vanished, so the failure is only found when logging
        // in, and both fields keep what was typed.
        QTest::newRow("file removed meanwhile")
            << "removed" << admin << "908070"
            << "数据库文件已丢失" << ok << admin << "908070" << false;
        // A damaged file is reported only at login; name and password stay as typed.
        QTest::newRow("file damaged") << "damaged" << admin << "908070"
                                      << "数据库文件已损坏" << ok << admin << "908070" << false;
        // An empty account file lists nothing and yet the login shows no message, keeping both
        // fields.
        QTest::newRow("no account") << "empty" << admin << "908070"
                                    << "" << 0 << admin << "908070" << false;
        // An empty name is answered with a question-style message; the password is kept.
        QTest::newRow("no name") << "default"
                                 << ""
                                 << "908070"
                                 << "请选择管理员" << int(MessageKind::OkQuestion) << ""
                                 << "908070" << false;
        QTest::newRow("nothing entered") << "default"
                                         << ""
                                         << ""
                                         << "请选择管理员" << int(MessageKind::OkQuestion) << ""
                                         << "" << false;
        // A missing password gives an error message and puts the focus into the password box.
        QTest::newRow("no password") << "default" << admin << ""
                                     << "请输入密码" << error << admin << "" << true;
        // A wrong password clears only the password and keeps the name.
        QTest::newRow("wrong password") << "default" << admin << "90807"
                                        << "密码不正确" << error << admin << "" << true;
        // An unknown name clears both fields.
        QTest::newRow("unknown name") << "default"
                                      << "张三"
                                      << "908070" << kUnknownName << error << ""
                                      << "" << false;
        QTest::newRow("other letter case") << "default"
                                           << "qmx7软件"
                                           << "908070" << kUnknownName << error << ""
                                           << "" << false;
        QTest::newRow("trailing space") << "default"
                                        << "QMX7软件 "
                                        << "908070" << kUnknownName << error << ""
                                        << "" << false;
    }

    void loginFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(QString, nameAfter);
        QFETCH(QString, passwordAfter);
        QFETCH(bool, focusOnPassword);

        TempRunDir dir;
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        if (file == QLatin1String("damaged"))
            QVERIFY(makeDamagedAccountFile());
        else if (file == QLatin1String("empty"))
            QVERIFY(makeEmptyAccountFile());
        else
            QVERIFY(m_templates.copyAccountFile(dir.path()));

        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        login->waitForAdministratorList();
        // The list loads quietly even from a damaged or empty file; only the login reports
        // problems.
        QVERIFY(script.shown().isEmpty()); // a damaged or empty file is not reported at start
        // Damaged and empty files list no names; default and removed list the template's accounts.
        if (file != QLatin1String("default") && file != QLatin1String("removed"))
            QCOMPARE(nameBox(login)->count(), 0);
        if (file == QLatin1String("removed"))
            QVERIFY(QFile::remove(adminDatabasePath()));
        // Clearing the focus first means a later focus check proves the login handler moved it.
        passwordBox(login)->clearFocus();

        // One OK is queued only when a message is expected; otherwise none, so any message shown
        // lands among the unexpected ones.
        script.answerOk(message.isEmpty() ? 0 : 1);
        typeAndLogIn(login, name, password);

        if (message.isEmpty()) {
            QVERIFY(script.shown().isEmpty());
        } else {
            QCOMPARE(script.texts(), QStringList{message});
            QCOMPARE(int(script.shown().first().kind), kind);
        }
        QVERIFY(script.unexpected().isEmpty());
        // No failing case opens the main window or hides the login window.
        QVERIFY(login->isVisible());
        QVERIFY(!desk.mainWindow());
        QCOMPARE(nameBox(login)->currentText(), nameAfter);
        QCOMPARE(passwordBox(login)->text(), passwordAfter);
        if (focusOnPassword)
            QCOMPARE(login->focusWidget(), passwordBox(login));
    }

    // Two accounts share a name; the first was added with true and the second with false.
    void firstRecordWithTheNameDecides()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        QVERIFY(addAccount(QStringLiteral("张三"), QStringLiteral("111"), true));
        QVERIFY(addAccount(QStringLiteral("张三"), QStringLiteral("222"), false));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        login->waitForAdministratorList();
        // Duplicate names are both listed, each with its own record number 1, 2 and 3.
        QCOMPARE(listedNames(login), (QStringList{"QMX7软件", "张三", "张三"}));
        QCOMPARE(listedRecordNumbers(login), (QList<int>{1, 2, 3}));

        // The second record's own password is refused: the first record decides.
        script.answerOk();
        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("222"));
        QCOMPARE(script.texts(), QStringList{QStringLiteral("密码不正确")});
        QVERIFY(!desk.mainWindow());

        typeAndLogIn(login, QStringLiteral("张三"), QStringLiteral("111"));
        QVERIFY(desk.mainWindow());
        QCOMPARE(desk.mainWindow()->statusPartText(1), QStringLiteral("张三"));
        // The first record's session enables every checked action at positions 0, 2, 4 and 6.
        for (int index : {0, 2, 4, 6})
            QVERIFY(toolbarActions(desk.mainWindow()).at(index)->isEnabled());
        // The refusal of the second record's password is the only message of the test.
        QCOMPARE(script.shown().size(), 1);
    }

    void nameOfTheLastRecordLogsIn()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        QVERIFY(addAccount(QStringLiteral("李四"), QStringLiteral("444"), true));
        QVERIFY(addAccount(QStringLiteral("王五"), QStringLiteral("555"), false));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        // Logging in without waiting for the list and with the last record's name still succeeds.
        typeAndLogIn(login, QStringLiteral("王五"), QStringLiteral("555"));
        QVERIFY(script.shown().isEmpty());

        MainWindow *main = desk.mainWindow();
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QVERIFY(!login->isVisible());
        // A successful login empties both fields of the now hidden login window.
        QCOMPARE(nameBox(login)->currentText(), QString());
        QCOMPARE(passwordBox(login)->text(), QString());
        QCOMPARE(main->statusPartText(1), QStringLiteral("王五"));
        QCOMPARE(main->operatorName(), QStringLiteral("王五"));
        // Opened on the swipe page, ready for the first scan.
        QCOMPARE(currentPage(main), int(MainWindow::SwipePageIndex));
        QCOMPARE(main->focusWidget(), child(main, "编辑框_刷卡号"));
        // The query-type box is checked only when the main window has one.
        if (auto *queryType = child<QComboBox>(main, "组合框_会员信息查询类型"))
            QCOMPARE(queryType->currentIndex(), 0);
    }

    void businessAdministratorThenSuperAdministrator()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        // Added with false, which yields the restricted actions checked below.
        QVERIFY(addAccount(QStringLiteral("前台"), QStringLiteral("123"), false));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();

        typeAndLogIn(login, QStringLiteral("前台"), QStringLiteral("123"));
        QPointer<MainWindow> first = desk.mainWindow();
        QVERIFY(first);
        QList<QAction *> actions = toolbarActions(first);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("软件设置"));
        // A restricted account cannot open settings or member management; the actions at positions
        // 4 and 6 stay enabled.
        QVERIFY(!actions.at(0)->isEnabled());
        QCOMPARE(actions.at(2)->text(), QStringLiteral("会员管理"));
        QVERIFY(!actions.at(2)->isEnabled());
        QVERIFY(actions.at(4)->isEnabled());
        QVERIFY(actions.at(6)->isEnabled());

        QSignalSpy decided(&desk, &DeskApp::sessionEndDone);
        first->close();
        QTRY_COMPARE(decided.count(), 1);
        // The QPointer is null, so closing the main window deleted it.
        QVERIFY(!first);
        QVERIFY(login->isVisible());

        // Logging in again with the default account builds a new main window with every checked
        // action enabled.
        typeAndLogIn(login, QStringLiteral("QMX7软件"), QStringLiteral("908070"));
        MainWindow *second = desk.mainWindow();
        QVERIFY(second);
        for (int index : {0, 2, 4, 6})
            QVERIFY(toolbarActions(second).at(index)->isEnabled());
        QCOMPARE(second->statusPartText(1), QStringLiteral("QMX7软件"));
        QVERIFY(script.shown().isEmpty());
    }

    // --- the small handlers -------------------------------------------------------------------

    void selectingANameFocusesThePasswordAndEnterLogsIn()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        QVERIFY(m_templates.copyMemberFile(dir.path()));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        login->waitForAdministratorList();
        QComboBox *names = nameBox(login);
        // After the list loads no name is preselected.
        QCOMPARE(names->currentText(), QString()); // nothing picked for the operator
        names->setFocus();

        // setCurrentIndex does not emit activated, so the test emits it to stand for a pick by the
        // user.
        names->setCurrentIndex(0);
        Q_EMIT names->activated(0);
        QCOMPARE(login->focusWidget(), passwordBox(login));

        QTest::keyClicks(passwordBox(login), QStringLiteral("908070"));
        // Return in the password box logs in, with no click on the button.
        QTest::keyClick(passwordBox(login), Qt::Key_Return);
        QVERIFY(desk.mainWindow());
        QVERIFY(script.shown().isEmpty());
    }

    void pressOnTheListReloadsItUnlessAModifierIsHeld_data()
    {
        // Modifiers are stored as int and converted back to Qt::KeyboardModifiers in the test.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("plain press") << int(Qt::NoModifier) << true;
        QTest::newRow("Ctrl") << int(Qt::ControlModifier) << false;
        QTest::newRow("Shift") << int(Qt::ShiftModifier) << false;
        QTest::newRow("Alt") << int(Qt::AltModifier) << false;
    }

    void pressOnTheListReloadsItUnlessAModifierIsHeld()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, reloads);
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        LoginWindow *login = desk.loginWindow();
        login->waitForAdministratorList();
        QCOMPARE(listedNames(login), QStringList{QStringLiteral("QMX7软件")});

        // The administrator tool adds an account meanwhile.
        QVERIFY(addAccount(QStringLiteral("新人"), QStringLiteral("1"), false));
        // The press goes to the combo box's line edit, the part an operator clicks to type a name.
        QTest::mousePress(nameBox(login)->lineEdit(), Qt::LeftButton,
                          Qt::KeyboardModifiers(modifiers));
        QTest::mouseRelease(nameBox(login)->lineEdit(), Qt::LeftButton,
                            Qt::KeyboardModifiers(modifiers));
        const QStringList expected =
            reloads ? QStringList{"QMX7软件", "新人"} : QStringList{"QMX7软件"};
        QCOMPARE(listedNames(login), expected);
        QVERIFY(script.shown().isEmpty());
    }

    void toolButtonStartsTheAdministratorTool()
    {
        TempRunDir dir;
        QVERIFY(m_templates.copyAccountFile(dir.path()));
        LaunchRecorder launches;
        ui::MessageScript script;
        DeskApp desk;
        QVERIFY(desk.start());
        QTest::mouseClick(child<QPushButton>(desk.loginWindow(), "按钮用户管理"), Qt::LeftButton);
        // Exactly one program is launched, the sibling opsadmin, and the login window stays open.
        QCOMPARE(launches.launches().size(), 1);
        QCOMPARE(launches.launches().first().program,
                 siblingProgramPath(QStringLiteral("opsadmin")));
        QVERIFY(desk.loginWindow()->isVisible());
        QVERIFY(script.shown().isEmpty());
    }

private:
    // Supplies the template account and member files copied into each run directory; initTestCase
    // checks that it is valid.
    ShopTemplate m_templates;
};

// QTEST_MAIN builds the application object and runs every private slot of TestLogin as a test.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
