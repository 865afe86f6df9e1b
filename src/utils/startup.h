#pragma once
// Start-up pieces shared by the app and its tests.

class QProcess;

// Registers the predefined node types; called once before any window exists.
void register_predefined_nodes();

// Stops the model server when the program ends, however it ends.
class ServerGuard {
public:
    explicit ServerGuard(QProcess *server) : server_(server) {}
    ~ServerGuard() { stop(); }
    ServerGuard(const ServerGuard &) = delete;
    ServerGuard &operator=(const ServerGuard &) = delete;
    // Terminates, waits up to 5 s, then kills; only once.
    void stop();

private:
    QProcess *server_;
};
