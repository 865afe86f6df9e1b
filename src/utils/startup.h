#pragma once
// Start-up pieces shared by the app and its tests.

#include <QObject>

class QProcess;
class QSocketNotifier;

// Stops the model server when the program ends, however it ends: normally,
// through an exception, or through a fatal Qt error during start-up (for
// example no display), which would otherwise abort with the server running.
class ServerGuard final {
public:
    explicit ServerGuard(QProcess *server);
    ~ServerGuard();
    ServerGuard(const ServerGuard &) = delete;
    ServerGuard &operator=(const ServerGuard &) = delete;
    // Terminates, waits up to 5 s, then kills; only once.
    void stop();

private:
    QProcess *server_;
};

// Turns SIGINT, SIGTERM and SIGHUP into quit_requested on the event loop (the
// handler only writes a byte to a socket; no Qt call runs inside it). With
// nothing connected to quit_requested, the event loop simply quits, so that
// the usual shutdown (and the server's stop) runs. Needs the application object.
class QuitOnSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;

signals:
    void quit_requested();

private:
    QSocketNotifier *notifier_ = nullptr;
};

// Qt's own settings (the file dialogs keep their last folder and view there)
// go under the data folder's config directory, never into ~/.config: the
// program writes nothing in the home directory outside its data folder.
// Call before anything reads or writes QSettings.
void keep_qt_settings_in_data_folder();
