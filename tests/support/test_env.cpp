/*
 * Provides a home folder, from QUORVEL_TEST_HOME or else the user's own, and a TMPDIR inside it
 * that is set even when making the folder fails.
 */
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

bool use_home_temp_dir(bool fresh)
{
    const QString temp_dir = test_home() + QStringLiteral("/tmp");
    if (fresh)
        QDir(temp_dir).removeRecursively();
    const bool made = QDir().mkpath(temp_dir);
    qputenv("TMPDIR", temp_dir.toLocal8Bit());
    return made;
}
