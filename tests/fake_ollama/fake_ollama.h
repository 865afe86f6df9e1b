#pragma once
// Puts the project's fake `ollama` first on PATH for the life of one object,
// with its log file and its behaviour switches (see the script's header).

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

class FakeOllama
{
public:
    // installed false: PATH holds only an empty directory, so no `ollama` is found.
    explicit FakeOllama(bool installed = true)
        : saved_path_(qgetenv("PATH"))
    {
        if (installed) {
            QFile::link(QStringLiteral(QUORVEL_TEST_DATA_DIR "/fake_ollama/ollama"), dir_.filePath(QStringLiteral("ollama")));
            qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + saved_path_);
        } else {
            qputenv("PATH", QFile::encodeName(dir_.filePath(QStringLiteral("empty"))));
        }
        set("FAKE_OLLAMA_LOG", log_path());
    }

    ~FakeOllama()
    {
        qputenv("PATH", saved_path_);
        for (const QByteArray &name : set_names_)
            qunsetenv(name.constData());
    }

    FakeOllama(const FakeOllama &) = delete;
    FakeOllama &operator=(const FakeOllama &) = delete;

    void set(const char *name, const QString &value)
    {
        qputenv(name, value.toUtf8());
        if (!set_names_.contains(name))
            set_names_.append(name);
    }

    QString path(const QString &file) const { return dir_.filePath(file); }
    QString log_path() const { return dir_.filePath(QStringLiteral("calls.log")); }

    // The lines the fake appended to its log, oldest first.
    QStringList log_lines() const
    {
        QFile file(log_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Writes a file in the fake's directory and returns its path.
    QString write_file(const QString &name, const QByteArray &data) const
    {
        QFile file(dir_.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
        return file.fileName();
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_path_;
    QList<QByteArray> set_names_;
};
