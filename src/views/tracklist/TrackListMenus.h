#pragma once
// The track list's menus, built anew each time they open so they show the
// state of that moment. Each builder returns the menu; the caller shows it
// (popup) or, in tests, looks at and triggers its actions.

#include "models/Track.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class QMenu;
class QWidget;

namespace TrackListMenus {

// The selection a row's menu acts on: a row that is part of a selection of
// several keeps it (so "Tag Information…" edits them all); any other row is
// selected alone.
QSet<QString> selectionForMenu(const QSet<QString> &selected, const QString &id);

// A row's menu: favourites, "Add to Playlist", the file manager, the Discogs
// search page and "Tag Information…", which makes the selection the menu's
// (above) and then calls onShowTagInfo.
QMenu *trackRowMenu(AppState *state, const Track &track, const std::function<void()> &onShowTagInfo,
                    QWidget *parent = nullptr);

// What the album menu acts on, as the header sees it.
struct AlbumMenuContext
{
    std::optional<Track> firstTrack;
    QString artist;              // the header's artist line
    bool coverDecodable = false; // "Show Cover" is offered
    std::function<void()> showCover;
    std::function<void()> editTags;
};

// The album header's menu: "Show Cover", "Play Album", "Open in File
// Manager", "Search on Discogs", "Edit Tags"; unavailable items disabled.
QMenu *albumMenu(AppState *state, const AlbumMenuContext &context, QWidget *parent = nullptr);

} // namespace TrackListMenus
