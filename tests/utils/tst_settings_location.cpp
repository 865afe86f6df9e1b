// Qt's own settings (the file dialogs' last folder and view) are kept under
// the data folder's config directory, never in ~/.config.
#include "core/base/app_paths.h"
#include "utils/startup.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

// Checks that settings land under CONFIG_DIR(), first through a real file dialog and then through
// the path QSettings reports for each format. The setup redirects the settings once for the whole
// process, so it has to run before a test makes a QSettings object.
class TestSettingsLocation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(ensure_data_directories());
        keep_qt_settings_in_data_folder();
    }

    void file_dialog_state_stays_in_the_data_folder()
    {
        const QString home_conf = QDir::home().filePath(QStringLiteral(".config/QtProject.conf"));
        const QString kept_conf = QDir(CONFIG_DIR()).filePath(QStringLiteral("QtProject.conf"));
        QFile::remove(home_conf);
        QFile::remove(kept_conf);
        {
            // Qt's own dialog (not the desktop's), which saves its state when it goes.
            QFileDialog dialog(nullptr, QStringLiteral("Open"), QDir::homePath());
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.reject();
        }
        // The dialog writes its state in its destructor, at the brace above. Settings objects on
        // one file share unsaved changes, so this sync puts them on disk before the checks below
        // look.
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).sync();
        QVERIFY2(!QFileInfo::exists(home_conf), qPrintable(home_conf));
        QVERIFY2(QFileInfo::exists(kept_conf), qPrintable(kept_conf));
    }

    void every_user_settings_file_goes_there_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("native") << int(QSettings::NativeFormat);
        QTest::newRow("ini") << int(QSettings::IniFormat);
    }

    void every_user_settings_file_goes_there()
    {
        QFETCH(int, format);
        QSettings settings(QSettings::Format(format), QSettings::UserScope, QStringLiteral("Someone"),
                           QStringLiteral("Something"));
        // The added slash keeps a sibling such as "config-old/x.ini" from passing as a file inside
        // "config".
        QVERIFY2(settings.fileName().startsWith(CONFIG_DIR() + u'/'), qPrintable(settings.fileName()));
    }
};

QTEST_MAIN(TestSettingsLocation)
#include "tst_settings_location.moc"
