#pragma once

#include <QString>
#include <QTemporaryDir>

namespace md::test {

// A fresh run directory for one test: MEMBERDESK_HOME points at it while the object lives.
class TempRunDir final
{
public:
    TempRunDir();
    ~TempRunDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// The folder holding the built programs (memberdesk, opsadmin, helper executables of the tests).
QString binaryDir();

// A login file for memberdesk's --credentials in `dir`: the name and password on two lines,
// readable by the owner alone; by default the super administrator every new account file has.
QString writeLoginFile(const QString &dir, const QString &name = QStringLiteral("QMX7软件"),
                       const QString &password = QStringLiteral("908070"));

} // namespace md::test
