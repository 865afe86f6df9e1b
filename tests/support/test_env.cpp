#include "support/test_env.h"

#include <QDir>

QString test_home()
{
    QString home = qEnvironmentVariable("QUORVEL_TEST_HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    QDir().mkpath(home);
    return home;
}
