/*
 * Launches the model server as a child process and later ends it, first by request and then by
 * force.
 */
#include "core/ollama/ollama_server.h"

#include "core/base/console_output.h"
#include "core/ollama/ollama_command.h"

#include <cstdio>

std::unique_ptr<QProcess> start_ollama()
{
    const QString program = find_ollama();
    if (program.isEmpty()) {
        console_print(QString::fromUtf8(OLLAMA_NOT_FOUND_MESSAGE));
        return nullptr;
    }
    auto server = std::make_unique<QProcess>();
    server->setProgram(program);
    server->setArguments({QStringLiteral("serve")});
    // With the null device on all three channels there is no pipe that could fill up and stall the
    // server.
    server->setStandardOutputFile(QProcess::nullDevice());
    server->setStandardErrorFile(QProcess::nullDevice());
    server->setStandardInputFile(QProcess::nullDevice());
    server->start();
    if (!server->waitForStarted(5000)) {
        console_print(QStringLiteral("Error: could not start Ollama: %1").arg(server->errorString()));
        return nullptr;
    }
    return server;
}

void stop_ollama(QProcess *server, int wait_ms)
{
    if (server == nullptr || server->state() == QProcess::NotRunning)
        return;
    server->terminate();
    if (server->waitForFinished(wait_ms))
        return;
    server->kill();
    // A killed process ends shortly, so this brief wait lets QProcess notice the end before the
    // caller goes on.
    server->waitForFinished(2000);
}
