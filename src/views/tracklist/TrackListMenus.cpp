/*
 * Builds the row menu and the album menu, whose actions carry copies of what they act on. Labels
 * and enabled states are settled while building, but the actions run later, so they hold tracks,
 * folder and callbacks by value and reach AppState and PlaylistManager through QPointers, which
 * turn null when the object is destroyed. Each connection has the menu as its context and ends
 * with it. No menu is deleted here: without a parent it belongs to the caller.
 */
#include "views/tracklist/TrackListMenus.h"

#include "app/AppState.h"
#include "platform/desktop/Desktop.h"
#include "services/discogs/DiscogsService.h"
#include "services/playlists/PlaylistManager.h"
#include "views/common/SymbolIcon.h"

#include <QMenu>
#include <QPointer>

namespace {

constexpr qreal menuSymbolSize = 16;

QAction *addItem(QMenu *menu, const QString &title, const QString &symbol)
{
    QAction *action = menu->addAction(title);
    // The icon takes the palette's text colour at this moment. An empty symbol leaves the item
    // without an icon, as in the row menu.
    if (!symbol.isEmpty())
        action->setIcon(SymbolIcon::icon(symbol, menuSymbolSize, menu->palette().color(QPalette::WindowText)));
    return action;
}

// Menu texts treat "&" as a shortcut mark; names are shown as they are.
QString verbatim(QString text)
{
    // "Rock & Roll" becomes "Rock && Roll", which the menu shows with a single ampersand. The text
    // is taken by value, so the caller's name stays unchanged.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void openIfPresent(const std::optional<QUrl> &url)
{
    if (url)
        Desktop::shared().openUrl(*url);
}

} // namespace

namespace TrackListMenus {

QSet<QString> selectionForMenu(const QSet<QString> &selected, const QString &id)
{
    // With a, b and c selected, the menu of b acts on all three and the menu of d on d alone.
    if (selected.size() > 1 && selected.contains(id))
        return selected;
    return {id};
}

QMenu *trackRowMenu(AppState *state, const Track &track, const std::function<void()> &onShowTagInfo, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The guard covers the time between building and triggering. While building, state is used
    // directly and must not be null.
    const QPointer<AppState> guard(state);

    const bool favorite = state->isFavorite(track);
    QObject::connect(addItem(menu,
                             favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"),
                             QString()),
                     &QAction::triggered, menu, [guard, track] {
                         if (guard)
                             guard->toggleFavorite(track);
                     });

    QMenu *playlists = menu->addMenu(QStringLiteral("Add to Playlist"));
    // Guarded separately, because the playlist actions call the manager without going through
    // AppState.
    const QPointer<PlaylistManager> manager(state->playlistManager());
    for (const Playlist &playlist : state->playlistManager()->playlists()) {
        QObject::connect(playlists->addAction(verbatim(playlist.name)), &QAction::triggered, menu,
                         [manager, track, playlist] {
                             if (manager)
                                 manager->addTrack(track, playlist);
                         });
    }

    QObject::connect(addItem(menu, QStringLiteral("Show in File Manager"), QString()), &QAction::triggered, menu,
                     [url = track.url()] { Desktop::shared().revealInFileManager(url); });

    QObject::connect(addItem(menu, QStringLiteral("Search on Discogs"), QString()), &QAction::triggered, menu,
                     [track] { openIfPresent(DiscogsService::searchURL(track.artist, track.title)); });

    QObject::connect(addItem(menu, QStringLiteral("Tag Information\u2026"), QString()), &QAction::triggered, menu,
                     [guard, track, onShowTagInfo] {
                         if (!guard)
                             return;
                         guard->setSelectedTrack(track);
                         // The selection is read when the item is triggered, not when the menu was
                         // built. It has to be set before onShowTagInfo runs, so that whatever
                         // that opens finds the menu's tracks selected.
                         guard->setSelectedTrackIDs(selectionForMenu(guard->selectedTrackIDs(), track.id()));
                         if (onShowTagInfo)
                             onShowTagInfo();
                     });
    return menu;
}

QMenu *albumMenu(AppState *state, const AlbumMenuContext &context, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QPointer<AppState> guard(state);
    const bool hasTracks = !state->playbackQueue().isEmpty();
    const std::optional<FolderItem> folder = state->selectedFolder();

    QAction *showCover = addItem(menu, QStringLiteral("Show Cover"), QStringLiteral("photo"));
    showCover->setEnabled(context.coverDecodable);
    QObject::connect(showCover, &QAction::triggered, menu, [show = context.showCover] {
        if (show)
            show();
    });

    QAction *play = addItem(menu, QStringLiteral("Play Album"), QStringLiteral("play.circle"));
    play->setEnabled(hasTracks);
    // The item is enabled by the queue but plays the context's first track, so the handler checks
    // that track for itself.
    QObject::connect(play, &QAction::triggered, menu, [guard, first = context.firstTrack] {
        if (guard && first)
            guard->play(*first);
    });

    QAction *open = addItem(menu, QStringLiteral("Open in File Manager"), QStringLiteral("folder"));
    open->setEnabled(folder.has_value());
    // The folder is a copy: the item opens the one selected when the menu was built, even if the
    // selection has moved on since.
    QObject::connect(open, &QAction::triggered, menu, [folder] {
        if (folder)
            Desktop::shared().openUrl(folder->url());
    });

    QAction *discogs = addItem(menu, QStringLiteral("Search on Discogs"), QStringLiteral("record.circle"));
    discogs->setEnabled(context.firstTrack.has_value());
    // The artist is the header's line, while the album comes from the first track.
    QObject::connect(discogs, &QAction::triggered, menu, [artist = context.artist, first = context.firstTrack] {
        if (first)
            openIfPresent(DiscogsService::albumSearchURL(artist, first->album));
    });

    QAction *edit = addItem(menu, QStringLiteral("Edit Tags"), QStringLiteral("doc.badge.ellipsis"));
    // Needs both a queue and a selected folder. The callback may still be empty, hence the test in
    // the handler.
    edit->setEnabled(hasTracks && folder.has_value());
    QObject::connect(edit, &QAction::triggered, menu, [editTags = context.editTags] {
        if (editTags)
            editTags();
    });
    return menu;
}

} // namespace TrackListMenus
