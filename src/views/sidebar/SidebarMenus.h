#pragma once
// The sidebar's context menus, built when asked for from the state of that
// moment and returned unshown, so they can be inspected and their actions
// triggered without a pointer.

#include "models/FolderItem.h"
#include "models/Playlist.h"

#include <functional>

class AppState;
class QMenu;
class QPoint;
class QWidget;

namespace SidebarMenus {

// "Add to Playlist" (one item per playlist), "Show in File Manager",
// "Refresh", "Choose New Location…" (disabled while a relocation runs) and,
// for a library folder, "Remove Folder".
QMenu *folderMenu(AppState *state, const FolderItem &folder, QWidget *parent);

// "Rename…", and "Delete" unless the playlist is the favourites.
QMenu *playlistMenu(const Playlist &playlist, std::function<void()> onRename, std::function<void()> onDelete,
                    QWidget *parent);

// Shows a built menu at the pointer; it deletes itself when closed.
void popup(QMenu *menu, const QPoint &globalPos);

// A name shown verbatim as a menu item's text ("&" is not a mnemonic).
QString menuText(const QString &name);

} // namespace SidebarMenus
