#pragma once
// An editor's reads of the files whose texts its tracks hold cut for
// showing: each file is read whole once, on the tag service, and the editor
// is told as each read ends, so that its fields start from whole texts
// only. A child of the editor: reads that end after it are dropped.

#include "models/Track.h"
#include "services/tags/TagReading.h"
#include "views/editors/TagDrafts.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

class WholeTextReads : public QObject
{
    Q_OBJECT

public:
    explicit WholeTextReads(QObject *parent = nullptr) : QObject(parent) {}

    // Whether every track's texts are whole: none may be cut, or its file
    // was read. Starts the reads still wanted, each file once.
    bool allWhole(const QList<Track> &tracks);
    // The tracks with their texts as the reads found them (see
    // TagDrafts::withWholeTexts()); fields too long to edit go to tooLong.
    QList<Track> whole(const QList<Track> &tracks, TagDrafts::TextFields *tooLong) const;

Q_SIGNALS:
    // A read ended and is recorded.
    void readEnded();

private:
    static QCoro::Task<void> run(QPointer<WholeTextReads> reads, QString id, QUrl url);

    QHash<QString, TagReading::EditingRead> m_reads;
    QSet<QString> m_reading;
};
