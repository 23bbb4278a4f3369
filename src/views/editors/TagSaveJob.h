#pragma once
// Writes the tags of an editor's tracks, one file after another on the tag
// service, and hands the written copies to the application state.
//
// The job is not a child of the editor that starts it: closing the editor
// does not stop it, so every remaining file is still written and the state
// still updated. It reaches the editor only through its signals and deletes
// itself after finished().

#include "models/Track.h"
#include "views/editors/FileIdentities.h"
#include "views/editors/TagDrafts.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class AppState;
class QProgressBar;
class QWidget;

class TagSaveJob : public QObject
{
    Q_OBJECT

public:
    // Builds a track's edit from the editor's fields as they are when the
    // track's turn comes, so text typed during a save reaches later files.
    using EditBuilder = std::function<TagDrafts::TagEdit(const Track &)>;

    // A job for the tracks (each file once); made without a parent. A file
    // that is no longer the one `identities` recorded for its track is not
    // written; one that is written is recorded anew.
    TagSaveJob(AppState *state, const QList<Track> &tracks, EditBuilder build,
               std::shared_ptr<FileIdentities> identities);

    // A job for an editor: its progress shows in the bar and its end reaches
    // `ended`, both only while the editor exists. Not started yet.
    static TagSaveJob *forEditor(QWidget *editor, AppState *state, const QList<Track> &tracks, EditBuilder build,
                                 std::shared_ptr<FileIdentities> identities, QProgressBar *progress,
                                 std::function<void(const QString &failureMessage)> ended);

    // Starts writing; connect to the signals first. Files that cannot be
    // tagged fail without a write (editors leave them out); a file none of whose fields changed is
    // left as it is and counts as written.
    void start();

    qsizetype total() const { return m_tracks.size(); }

Q_SIGNALS:
    // After each file, written or failed.
    void progressed(qsizetype done, qsizetype total);
    // After the state got the written copies; the names of the failed files
    // (their last path component) in processing order, and why each of the
    // first three failed, naming it (the system's reason where there is one).
    void finished(const QStringList &failedFileNames, const QStringList &notes);

private:
    QCoro::Task<void> run();

    QPointer<AppState> m_state;
    QList<Track> m_tracks;
    EditBuilder m_build;
    std::shared_ptr<FileIdentities> m_identities;
};
