#pragma once
// The recorded output of the real tool that the fake `ollama` replays
// (tests/fake_ollama/recordings), for tests of its readers.

#include <QByteArray>
#include <QFile>
#include <QLatin1StringView>
#include <QString>
#include <QtGlobal>

// The bytes of one recording; a missing one ends the test run at once.
inline QByteArray ollama_recording(const char *name)
{
    QFile file(QStringLiteral(QUORVEL_TEST_DATA_DIR "/fake_ollama/recordings/") + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recording %s", name);
    return file.readAll();
}
