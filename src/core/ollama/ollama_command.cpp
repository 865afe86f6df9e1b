/*
 * Finds the tool on the search path and runs it synchronously, sorting each way a run can end into
 * one OllamaResult. It blocks the calling thread until the child ends or is killed.
 */
#include "core/ollama/ollama_command.h"

#include <QProcess>
#include <QStandardPaths>

QString find_ollama()
{
    return QStandardPaths::findExecutable(QStringLiteral("ollama"));
}

OllamaResult run_ollama(const QStringList &arguments, int timeout_ms)
{
    OllamaResult result;
    const QString program = find_ollama();
    if (program.isEmpty()) {
        result.outcome = OllamaResult::Outcome::NotFound;
        result.error = QStringLiteral("Ollama is not installed or not in PATH");
        return result;
    }
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    // A command that asks for input reads end of file instead of waiting for an answer.
    child.setStandardInputFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(timeout_ms)) {
        result.outcome = OllamaResult::Outcome::FailedToStart;
        result.error = child.errorString();
        return result;
    }
    child.closeWriteChannel();
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        // Collects the killed child before the QProcess is destroyed.
        child.waitForFinished(2000);
        result.outcome = OllamaResult::Outcome::Timeout;
        result.error = QStringLiteral("Timed out after %1 s").arg(timeout_ms / 1000.0);
        return result;
    }
    result.std_out = QString::fromLocal8Bit(child.readAllStandardOutput());
    result.std_err = QString::fromLocal8Bit(child.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash leaves it at -1.
    if (child.exitStatus() == QProcess::CrashExit) {
        result.outcome = OllamaResult::Outcome::Crashed;
        result.error = child.errorString();
        return result;
    }
    result.exit_code = child.exitCode();
    return result;
}
