/*
 * Keeps the set of locally installed model references by running the tool's list command without
 * blocking, and answers where models are stored and how much room is left there. At most one
 * listing runs at a time; a refresh requested meanwhile is remembered and follows it. Names are
 * normalised before they are stored, and changed is emitted only when the set differs or the first
 * listing arrives.
 */
#include "core/ollama/ollama_installed.h"

#include "core/ollama/ollama_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QProcess>
#include <QTimer>

InstalledModels &InstalledModels::instance()
{
    static QPointer<InstalledModels> record;
    if (!record)
        record = new InstalledModels(QCoreApplication::instance());
    return *record;
}

InstalledModels::InstalledModels(QObject *parent)
    : QObject(parent)
{
}

InstalledModels::~InstalledModels()
{
    if (listing_) {
        // Disconnecting first keeps the killed child's finished signal from running the handler,
        // which could start another listing during destruction.
        listing_->disconnect(this);
        listing_->kill();
        listing_->waitForFinished(2000);
    }
}

// " Llama3 " becomes "llama3:latest", so names differing in case or lacking a tag compare equal.
QString InstalledModels::normalized(const QString &name)
{
    QString reference = name.trimmed().toLower();
    if (!reference.contains(u':'))
        reference += QStringLiteral(":latest");
    return reference;
}

QSet<QString> InstalledModels::tags_of(const QString &model_name) const
{
    QSet<QString> tags;
    // The colon in the prefix keeps "llama3" from matching "llama3.1:8b".
    const QString prefix = model_name.toLower() + u':';
    for (const QString &reference : references_)
        if (reference.startsWith(prefix))
            tags.insert(reference.mid(prefix.size()));
    return tags;
}

void InstalledModels::set_listed(const QList<InstalledModel> &models)
{
    QSet<QString> references;
    references.reserve(models.size());
    for (const InstalledModel &model : models)
        references.insert(normalized(model.name));
    // Testing listed_ makes even an empty first listing count as a change.
    const bool same = listed_ && references == references_;
    references_ = std::move(references);
    listed_ = true;
    if (!same)
        emit changed();
}

void InstalledModels::refresh()
{
    if (listing_) {
        // What is installed may have changed since that listing began: list once more after it.
        again_ = true;
        return;
    }
    again_ = false;
    const QString program = find_ollama();
    if (program.isEmpty())
        return;
    auto *child = new QProcess(this);
    listing_ = child;
    child->setProgram(program);
    child->setArguments({QStringLiteral("list")});
    child->setStandardInputFile(QProcess::nullDevice());
    connect(child, &QProcess::finished, this, [this, child](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            set_listed(parse_list_output(QString::fromLocal8Bit(child->readAllStandardOutput())));
        child->deleteLater();
        // Must be cleared before refresh(), which would otherwise only set again_ and return.
        listing_ = nullptr;
        if (again_)
            refresh();
    });
    connect(child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
        // QProcess emits no finished signal when the start fails, so cleanup happens here; a crash
        // also emits finished and is handled there.
        if (error == QProcess::FailedToStart) {
            child->deleteLater();
            listing_ = nullptr;
        }
    });
    // Never waits on a stuck tool for longer than the listing's time limit.
    QTimer::singleShot(OLLAMA_LIST_TIMEOUT_MS, child, [child] {
        if (child->state() != QProcess::NotRunning)
            child->kill();
    });
    child->start();
}

QString ollama_models_directory()
{
    const QString configured = qEnvironmentVariable("OLLAMA_MODELS");
    if (!configured.isEmpty())
        return configured;
    return QDir::home().filePath(QStringLiteral(".ollama/models"));
}

qint64 free_disk_space(const QString &path)
{
    // The directory may not exist yet (nothing pulled): its disk is its nearest parent's.
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent, so the climb ends here instead of looping. Normally it stops
        // earlier: with "/a/b/c" missing and "/a" present, it tries "/a/b" and then settles on
        // "/a".
        if (parent == existing)
            return -1;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    // Counts the space available to the current user, which can be less than the free space.
    return storage.bytesAvailable();
}
