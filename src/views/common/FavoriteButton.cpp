/*
 * Keeps a heart button in step with the playing track and the favourites. A click only changes the
 * application state; the symbol, colour and checked state are all derived again in showFavorite,
 * which runs once at construction and then on either change signal.
 */
#include "views/common/FavoriteButton.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "theme/OrvantisTheme.h"

FavoriteButton::FavoriteButton(AppState *state, QWidget *parent) : SymbolButton(parent), m_state(state)
{
    setCheckable(true);
    setAccessibleName(QStringLiteral("Favorite"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_state && m_state->audioEngine()->currentTrack())
            m_state->toggleFavorite(*m_state->audioEngine()->currentTrack());
    });
    connect(state->audioEngine(), &AudioEngineManager::currentTrackChanged, this, &FavoriteButton::showFavorite);
    connect(state, &AppState::favoriteTrackPathsChanged, this, &FavoriteButton::showFavorite);
    showFavorite();
}

void FavoriteButton::showFavorite()
{
    if (!m_state)
        return;
    const std::optional<Track> &track = m_state->audioEngine()->currentTrack();
    const bool favorite = track && m_state->isFavorite(*track);
    setSymbol(favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"));
    setColorRole(favorite ? &OrvantisTheme::accent : &OrvantisTheme::mainText);
    // setChecked does not emit clicked, so refreshing the heart cannot toggle the favourite again.
    setChecked(favorite);
}
