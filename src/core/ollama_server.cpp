/*
 * Runs the model server as a child process without any console output of its own, and ends it
 * within a bounded time.
 */
#include "core/ollama_server.h"

#include "core/ollama_command.h"

#include <cstdio>

std::unique_ptr<QProcess> start_ollama()
{
    const QString program = find_ollama();
    if (program.isEmpty()) {
        std::printf("%s\n", OLLAMA_NOT_FOUND_MESSAGE);
        // Standard output may be buffered when it is not a terminal; flushing makes the message
        // appear at once.
        std::fflush(stdout);
        return nullptr;
    }
    auto server = std::make_unique<QProcess>();
    server->setProgram(program);
    server->setArguments({QStringLiteral("serve")});
    server->setStandardOutputFile(QProcess::nullDevice());
    server->setStandardErrorFile(QProcess::nullDevice());
    server->setStandardInputFile(QProcess::nullDevice());
    server->start();
    if (!server->waitForStarted(5000)) {
        std::printf("Error: could not start Ollama: %s\n", qPrintable(server->errorString()));
        std::fflush(stdout);
        return nullptr;
    }
    return server;
}

void stop_ollama(QProcess *server, int wait_ms)
{
    // This check makes a repeated stop harmless.
    if (server == nullptr || server->state() == QProcess::NotRunning)
        return;
    server->terminate();
    // The forced kill below is reached only if the server outlasts wait_ms.
    if (server->waitForFinished(wait_ms))
        return;
    server->kill();
    server->waitForFinished(2000);
}
