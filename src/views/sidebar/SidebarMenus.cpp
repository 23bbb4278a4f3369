/*
 * Builds the menus for folders and playlists with their actions already connected, and leaves
 * showing them to popup(). Folder actions work on the state directly, while playlist actions call
 * the functions handed in. Folders and playlists are captured by value, so an action acts on what
 * the menu was opened for.
 */
#include "views/sidebar/SidebarMenus.h"

#include "app/AppState.h"
#include "platform/desktop/Desktop.h"
#include "services/playlists/PlaylistManager.h"

#include <QMenu>
#include <QPointer>

namespace SidebarMenus {

QString menuText(const QString &name)
{
    QString text = name;
    // Qt reads "&&" as one literal ampersand, so "Rock & Roll" becomes "Rock && Roll" and shows as
    // typed.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void popup(QMenu *menu, const QPoint &globalPos)
{
    // QMenu::popup() returns at once, so the caller cannot delete the menu afterwards; closing it
    // does.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

QMenu *folderMenu(AppState *state, const FolderItem &folder, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The menu may outlive the state, so each action that uses it checks this pointer when
    // triggered.
    const QPointer<AppState> s(state);

    QMenu *add = menu->addMenu(QStringLiteral("Add to Playlist"));
    for (const Playlist &playlist : state->playlistManager()->playlists()) {
        add->addAction(menuText(playlist.name), menu, [s, folder, playlist] {
            // The folder's own files as last listed; nothing when never listed.
            if (s)
                s->playlistManager()->addTracks(s->folderTracks().value(folder.id()), playlist);
        });
    }
    menu->addAction(QStringLiteral("Show in File Manager"), menu,
                    [folder] { Desktop::shared().revealInFileManager(folder.url()); });
    menu->addAction(QStringLiteral("Refresh"), menu, [s, folder] {
        if (s)
            s->refreshFolder(folder);
    });
    QAction *relocate = menu->addAction(QStringLiteral("Choose New Location\u2026"), menu, [s, folder] {
        if (s)
            s->relocateFolder(folder.url());
    });
    relocate->setEnabled(!state->isRelocating());
    if (state->isRootFolder(folder)) {
        menu->addAction(QStringLiteral("Remove Folder"), menu, [s, folder] {
            if (s)
                s->removeFolder(folder.url());
        });
    }
    return menu;
}

QMenu *playlistMenu(const Playlist &playlist, std::function<void()> onRename, std::function<void()> onDelete,
                    QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Rename\u2026"), menu, std::move(onRename));
    // The exact name decides, as for the model's FavoritesRole; without the item, onDelete is
    // simply dropped.
    if (playlist.name != PlaylistManager::favoritesName)
        menu->addAction(QStringLiteral("Delete"), menu, std::move(onDelete));
    return menu;
}

} // namespace SidebarMenus
