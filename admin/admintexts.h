/*
 * The operator-facing messages of the administrator tool, held as inline constants so every file
 * that includes this header shares one QString per text. The account operations and the window
 * pass them to ui::showMessage, and the window title is built as kTitlePrefix followed by the
 * logged-in name. Line breaks inside the texts are written as \r\n.
 */
#pragma once

#include <QString>

// The tool's own texts, as the operator reads them.
namespace md::admin::text {

inline const QString kAskCreateDatabase =
    QStringLiteral("第一次启动或者管理员数据库丢失新建初始数据库");
inline const QString kAskRestart = QStringLiteral(
    "管理员数据库初始化成功\r\n软件重新启动才能生效\r\n自动重启点击【确定】否则点击【取消】");
// logIn shows this both when no account matches and when the lookup itself fails, so one text
// covers either case.
inline const QString kNoSuchAccount =
    QStringLiteral("没有此管理员，或者您输入的管理员名称与密码错误\r\n         请重新输入！！！\r\n"
                   "或者联系超级管理员添加新管理员");
inline const QString kTitlePrefix = QStringLiteral("登录管理员：");

inline const QString kNothingSelected = QStringLiteral("没有选中想要操作的内容");
inline const QString kNameTaken = QStringLiteral("管理员名称重复不能创建");
inline const QString kNameEmpty = QStringLiteral("用户名不能为空！");
inline const QString kPasswordEmpty = QStringLiteral("密码不能为空！");
inline const QString kAskGrantSuper = QStringLiteral("赋予新管理员为最高权限么！！！");
inline const QString kCreated = QStringLiteral("管理员创建成功");
inline const QString kModified = QStringLiteral("修改成功");
inline const QString kNothingToChange = QStringLiteral("管理员信息重复，无需更改！！");
inline const QString kCannotLowerSelf = QStringLiteral("超级管理员不能降低自己的权限！！");
inline const QString kNameListed = QStringLiteral("管理员名称重复");
inline const QString kNotYours =
    QStringLiteral("你没有权限修改别人的信息！！！\r\n   要选择自己哦！！！");
// deleteAccount shows this whenever record 1 is selected, whatever that account's permission is.
inline const QString kCannotDeleteFirst = QStringLiteral("超级管理员不能删除！！！！");
inline const QString kLastSuperNoDelete = QStringLiteral("最后一个超级管理员不能删除！！！！");
inline const QString kLastSuperNoLower = QStringLiteral("最后一个超级管理员不能降低权限！！");
inline const QString kAskDelete = QStringLiteral("您确定删除此管理员么？");
// initialiseData asks this. Answering Cancel ends the program rather than only dropping the
// action.
inline const QString kAskInitialise = QStringLiteral("是否要初始数据库");
inline const QString kSaveFailed = QStringLiteral("数据保存失败");

// buildControls places this text in the help label and sets the label's font to 11 pixels so these
// lines fit the 200 × 288 box.
inline const QString kHelp = QStringLiteral("说明：\r\n1、新增管理员\r\n填写用户名和密码赋予权限，"
                                            "直接点击新增，填写完成后将在列表中看到新增加的管理"
                                            "员。\r\n\r\n2、修改管理员\r\n先在目前拥有的管理员列表"
                                            "中选择需要修改的管理员点修改键，在填写用户名和密码"
                                            "中输入需要修改的密码。（超级管理员可以随意更改，其他管"
                                            "理员可以自行修改）\r\n\r\n3、删除管理员\r\n先在目"
                                            "前拥有的用户列表中选择需要删除的用户之后点删除键，（超"
                                            "级管理员拥有此权限）\r\n\r\n4、数据初始化\r\n此功"
                                            "能请慎用，它会初始您的所有数据（包括的会员的数据！），"
                                            "然后还原初始管理员用户【QMX7软件】密码为【908070"
                                            "】。再次强调，此功能请谨慎使用！");

} // namespace md::admin::text
