#pragma once
// What the sidebar tests share: a real AppState over a library of empty
// folders made on disk, helpers that wait for the state's listings, and a
// recorder of everything a model announces.

#include "AppStateTestSupport.h"

#include "services/playlists/PlaylistManager.h"
#include "views/sidebar/FolderTreeModel.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QMenu>
#include <QStringList>
#include <QTest>

namespace SidebarTest {

constexpr int wait = 20000;

class Library
{
public:
    AppStateFixture f;

    AppState &state() { return f.state(); }
    QString path(const QString &relative = QString()) const { return f.libraryPath(relative); }
    FolderItem folder(const QString &relative) const { return f.folder(relative); }
    QString id(const QString &relative) const { return folder(relative).id(); }
    // The path below the library of an absolute id ("Music/A").
    QString relative(const QString &id) const
    {
        const QString root = path() + QLatin1Char('/');
        return id.startsWith(root) ? id.mid(root.size()) : id;
    }
    QStringList relative(const QList<FolderItem> &folders) const
    {
        QStringList names;
        for (const FolderItem &folder : folders)
            names.append(relative(folder.id()));
        return names;
    }

    bool makeFolders(const QStringList &relativePaths) const
    {
        for (const QString &relative : relativePaths) {
            if (!QDir().mkpath(path(relative)))
                return false;
        }
        return true;
    }

    // Adds a library folder as the folder picker would (expanded, opened,
    // listed) and waits until the state is quiet again.
    bool addRoot(const QString &relative)
    {
        state().openDirectory(QUrl::fromLocalFile(path(relative)));
        return settle();
    }
    bool list(const QString &relative)
    {
        state().ensureFolderChildrenLoaded(folder(relative));
        return QTest::qWaitFor([&] { return state().loadedFolderIDs().contains(id(relative)); }, wait) && settle();
    }
    bool expand(const QString &relative)
    {
        if (!state().expandedFolderIDs().contains(id(relative)))
            state().toggleFolderExpanded(folder(relative));
        return list(relative);
    }
    bool collapse(const QString &relative)
    {
        if (state().expandedFolderIDs().contains(id(relative)))
            state().toggleFolderExpanded(folder(relative));
        return !state().expandedFolderIDs().contains(id(relative));
    }
    bool settle()
    {
        AppStateProbe probe = f.probe();
        return QTest::qWaitFor([&] { return !probe.relocationRunning() && state().loadingFolderIDs().isEmpty(); },
                               wait);
    }
    // Music/{A/{A1/Deep, A2}, B/B1, C}, with Music added (expanded, listed,
    // selected).
    bool makeStandardLibrary()
    {
        return makeFolders({"Music/A/A1/Deep", "Music/A/A2", "Music/B/B1", "Music/C"}) && addRoot("Music");
    }

    // The n-th current search result ("result 1").
    QString result(const QString &token)
    {
        const qsizetype n = token.section(QLatin1Char(' '), 1).toInt();
        const QList<FolderItem> &results = state().folderSearchResults();
        return n < results.size() ? relative(results.at(n).id()) : QString();
    }
    // A folder named by its path or as "result N".
    QString resolve(const QString &name) { return name.startsWith(QLatin1String("result ")) ? result(name) : name; }

    // Runs steps such as "expand Music/A; mark Music/A/A2; filter; search 1"
    // and waits after each until the state is quiet.
    bool apply(const QString &steps)
    {
        for (QString step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            step = step.trimmed();
            const QString op = step.section(QLatin1Char(' '), 0, 0);
            const QString arg = resolve(step.section(QLatin1Char(' '), 1));
            if (op == "expand" && !expand(arg))
                return false;
            if (op == "collapse" && !collapse(arg))
                return false;
            if (op == "list" && !list(arg))
                return false;
            if (op == "mkdir" && !makeFolders({arg}))
                return false;
            if (op == "mark")
                state().toggleFolderMarked(folder(arg));
            if (op == "filter")
                state().setShowMarkedFoldersOnly(true);
            if (op == "open")
                state().openFolder(folder(arg));
            if (op == "noselection") {
                // An open playlist leaves no folder selected.
                state().playlistManager()->createPlaylist(QStringLiteral("P"), {});
                state().openPlaylist(state().playlistManager()->playlists().constLast());
            }
            if (op == "search") {
                state().setSearchQuery(arg.isEmpty() ? QStringLiteral("   ") : arg);
                if (!QTest::qWaitFor([&] { return !state().isFolderSearchInProgress(); }, wait))
                    return false;
            }
            if (!settle())
                return false;
        }
        return true;
    }

    std::optional<QString> selected()
    {
        const auto &folder = state().selectedFolder();
        return folder ? std::optional<QString>(relative(folder->id())) : std::nullopt;
    }
};

// The items of a menu, as shown, and one of them by its text.
inline QStringList texts(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions())
        result << action->text();
    return result;
}
inline QAction *action(const QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Every announcement of a model, as text: "inserted Music/A 0-2",
// "removed <top> 1-1", "changed Music/B [SelectedRole...]", "moved ...",
// "reset", "layout".
class ModelLog : public QObject
{
public:
    ModelLog(QAbstractItemModel *model, const Library &library) : m_model(model), m_library(library)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &p, int a, int b) { add(QStringLiteral("inserted"), p, a, b); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &p, int a, int b) { add(QStringLiteral("removed"), p, a, b); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &p, int a, int b, const QModelIndex &, int) {
                    add(QStringLiteral("moved"), p, a, b);
                });
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &a, const QModelIndex &b) {
            for (int row = a.row(); row <= b.row(); ++row)
                entries << QStringLiteral("changed ") + name(m_model->index(row, 0, a.parent()));
        });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { entries << QStringLiteral("reset"); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { entries << QStringLiteral("layout"); });
    }

    QStringList entries;

private:
    QString name(const QModelIndex &index) const
    {
        if (!index.isValid())
            return QStringLiteral("<top>");
        if (qobject_cast<FolderTreeModel *>(m_model))
            return m_library.relative(index.data(FolderTreeModel::FolderIdRole).toString());
        return index.data().toString();
    }
    void add(const QString &what, const QModelIndex &parent, int first, int last)
    {
        entries << QStringLiteral("%1 %2 %3-%4").arg(what, name(parent)).arg(first).arg(last);
    }

    QAbstractItemModel *m_model;
    const Library &m_library;
};

} // namespace SidebarTest
