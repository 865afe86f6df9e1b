#pragma once
// What the local model server holds, as last listed: shared by the Local
// Models tab and the browse window's cards, and refreshed after every pull.

#include "core/ollama/ollama_output.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QProcess;

class InstalledModels final : public QObject
{
    Q_OBJECT

public:
    // The application's record, made on first use.
    static InstalledModels &instance();

    explicit InstalledModels(QObject *parent = nullptr);
    ~InstalledModels() override;

    // The installed references ("llama3.2:3b"), a name without a tag counted as ":latest".
    const QSet<QString> &references() const { return references_; }
    // The tags of one model name that are installed ("3b", "latest").
    QSet<QString> tags_of(const QString &model_name) const;
    bool has_listed() const { return listed_; }

    // Takes a listing made elsewhere (the Local Models tab lists on its own).
    void set_listed(const QList<InstalledModel> &models);
    // Lists again with `ollama list` without blocking; a failed listing
    // leaves the record as it was.
    void refresh();

    // The reference of an installed name: lower case, ":latest" added when no tag is given.
    static QString normalized(const QString &name);

signals:
    void changed();

private:
    QSet<QString> references_;
    bool listed_ = false;
    QPointer<QProcess> listing_;
    bool again_ = false; // a refresh was asked for while a listing ran
};

// The directory that holds the models: OLLAMA_MODELS, else ~/.ollama/models.
QString ollama_models_directory();

// Free bytes on the disk that holds path (or its nearest existing parent), or -1.
qint64 free_disk_space(const QString &path);
