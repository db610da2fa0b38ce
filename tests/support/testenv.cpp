#include "support/testenv.h"

#include "store/recordstore.h"

#include <QCoreApplication>

namespace md::test {

TempRunDir::TempRunDir()
{
    m_hadPrevious = qEnvironmentVariableIsSet("MEMBERDESK_HOME");
    m_previous = qgetenv("MEMBERDESK_HOME");
    qputenv("MEMBERDESK_HOME", m_dir.path().toUtf8());
}

TempRunDir::~TempRunDir()
{
    // Nothing of this directory may stay open into the next test.
    store::RecordStore::instance().closeAll();
    store::RecordStore::instance().dropConnections();
    if (m_hadPrevious)
        qputenv("MEMBERDESK_HOME", m_previous);
    else
        qunsetenv("MEMBERDESK_HOME");
}

QString binaryDir()
{
    const QString fromEnv = qEnvironmentVariable("MEMBERDESK_TEST_BIN");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnv;
}

} // namespace md::test
