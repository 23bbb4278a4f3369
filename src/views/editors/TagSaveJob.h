#pragma once
// Writes the tags of an editor's tracks, one file after another on the tag
// service, and hands the written copies to the application state.
//
// The job is not a child of the editor that starts it: closing the editor
// does not stop it, so every remaining file is still written and the state
// still updated. It reaches the editor only through its signals and deletes
// itself after finished().

#include "models/Track.h"
#include "views/editors/TagDrafts.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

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

    // A job for the tracks (each file once); made without a parent.
    TagSaveJob(AppState *state, const QList<Track> &tracks, EditBuilder build);

    // A job for an editor: its progress shows in the bar and its end reaches
    // `ended`, both only while the editor exists. Not started yet.
    static TagSaveJob *forEditor(QWidget *editor, AppState *state, const QList<Track> &tracks, EditBuilder build,
                                 QProgressBar *progress, std::function<void(const QStringList &)> ended);

    // Starts writing; connect to the signals first. Files that cannot be
    // tagged fail without a write.
    void start();

    qsizetype total() const { return m_tracks.size(); }

Q_SIGNALS:
    // After each file, written or failed.
    void progressed(qsizetype done, qsizetype total);
    // After the state got the written copies; the names of the failed files
    // (their last path component) in processing order.
    void finished(const QStringList &failedFileNames);

private:
    QCoro::Task<void> run();

    QPointer<AppState> m_state;
    QList<Track> m_tracks;
    EditBuilder m_build;
};
