#pragma once
// The heart of the playing track: "heart.fill" in the accent colour while the
// track is a favourite, else "heart" in mainText; a click adds the track to
// the favourites or takes it out. It follows the engine's track and the
// state's favourites itself; the view sizes it and decides what it does
// without a track (the player bar hides it, the cover mode disables it).

#include "views/common/SymbolButton.h"

#include <QPointer>

class AppState;

class FavoriteButton : public SymbolButton
{
    Q_OBJECT
public:
    explicit FavoriteButton(AppState *state, QWidget *parent = nullptr);

    bool isFavorite() const { return isChecked(); }

private:
    void showFavorite();

    QPointer<AppState> m_state;
};
