// Settings with their observers, the persisted player state and following
// the desktop's light or dark appearance.
#include "app/AppState.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/Paths.h"
#include "services/discogs/DiscogsService.h"
#include "theme/OrvantisTheme.h"

void AppState::setRepeatMode(RepeatMode mode)
{
    // Published before ensureWaveformLoaded-style follow-ups elsewhere in these setters: the value
    // is announced first, then stored, then acted on. restorePlayerState also comes through here,
    // so a restored mode is written back, and a stored "one" becomes the raw value of off.
    publish(m_playOrder.repeatMode, mode, &AppState::repeatModeChanged);
    m_settings.setValue(QStringLiteral("PlayerRepeatMode"), mode.rawValue());
    // While a track plays, the next track already queued stays until the
    // following hand-over.
    if (!m_audioEngine->isPlaying())
        refreshGaplessQueue();
    scheduleNextFolderPreparation();
}

void AppState::setShowWaveform(bool show)
{
    // Has to come before ensureWaveformLoaded, which returns early unless m_showWaveform is set.
    // Hiding the waveform clears no peaks here, so showing it again for the same track needs no
    // new extraction.
    publish(m_showWaveform, show, &AppState::showWaveformChanged);
    m_settings.setValue(QStringLiteral("PlayerShowWaveform"), show);
    if (show)
        ensureWaveformLoaded();
}

void AppState::setUseVadedaRedudWaveform(bool use)
{
    publish(m_useVadedaRedudWaveform, use, &AppState::useVadedaRedudWaveformChanged);
    m_settings.setValue(QStringLiteral("PlayerUseVadedaRedudWaveform"), use);
}

void AppState::setSelectedTheme(AppTheme theme)
{
    // Active before anyone hears of it, so a view that repaints at once
    // draws with the new colours.
    OrvantisTheme::setActiveTheme(theme);
    publish(m_selectedTheme, theme, &AppState::selectedThemeChanged);
    // The display name is what gets stored, so its text is part of the settings format. A theme
    // taken over from the desktop passes through here too and replaces the stored choice.
    m_settings.setValue(QStringLiteral("SelectedTheme"), theme.displayName());
}

void AppState::setFollowOSTheme(bool follow)
{
    publish(m_followOSTheme, follow, &AppState::followOSThemeChanged);
    m_settings.setValue(QStringLiteral("FollowOSTheme"), follow);
    // Turning this on adopts the desktop's appearance at once; turning it off leaves the current
    // theme in place.
    if (follow)
        applyCurrentSystemTheme();
}

void AppState::setShowMarkedFoldersOnly(bool show)
{
    publish(m_showMarkedFoldersOnly, show, &AppState::showMarkedFoldersOnlyChanged);
    m_settings.setValue(QStringLiteral("ShowMarkedFoldersOnly"), show);
}

bool AppState::setDiscogsPersonalAccessToken(const QString &token)
{
    // The service is reconfigured only after the token was stored. On failure it keeps its earlier
    // configuration and the caller gets false.
    if (!m_settings.setDiscogsPersonalAccessToken(token))
        return false;
    DiscogsService::setConfiguration(m_settings.discogsConfiguration());
    return true;
}

void AppState::restorePlayerState()
{
    // With no stored volume the engine keeps its own, instead of taking a missing value for a
    // volume.
    if (m_settings.contains(QStringLiteral("PlayerVolume")))
        m_audioEngine->setVolume(float(m_settings.doubleValue(QStringLiteral("PlayerVolume"))));
    // A toggle, not a set: it mutes only if the engine is unmuted when this runs, so the restore
    // belongs once at the start.
    if (m_settings.boolValue(QStringLiteral("PlayerIsMuted")))
        m_audioEngine->toggleMute();
    // A stored text that is neither a known raw value nor "one" leaves the repeat mode as it was.
    if (const auto stored = m_settings.stringValue(QStringLiteral("PlayerRepeatMode"))) {
        // "one" is what older versions stored for repeating a single track.
        if (const auto mode = RepeatMode::fromRawValue(*stored))
            setRepeatMode(*mode);
        else if (*stored == QLatin1String("one"))
            setRepeatMode(RepeatMode::off);
    }
    // The order is drawn by the first operation that needs it.
    setIsShuffleEnabled(m_settings.boolValue(QStringLiteral("IsShuffleEnabled")));
}

void AppState::persistPlayerState()
{
    m_settings.setValue(QStringLiteral("PlayerVolume"), double(m_audioEngine->volume()));
    m_settings.setValue(QStringLiteral("PlayerIsMuted"), m_audioEngine->isMuted());
    m_settings.setValue(QStringLiteral("PlayerRepeatMode"), m_playOrder.repeatMode.rawValue());
    m_settings.setValue(QStringLiteral("IsShuffleEnabled"), m_playOrder.isShuffleEnabled);
    // With no current track the last path and position stay as stored, so quitting with an idle
    // player doesn't forget the earlier session.
    if (const std::optional<Track> track = m_audioEngine->currentTrack()) {
        m_settings.setValue(QStringLiteral("PlayerLastTrackPath"), Paths::standardize(Paths::path(track->url())));
        m_settings.setValue(QStringLiteral("PlayerLastPosition"), m_audioEngine->currentTime());
    }
}

AppTheme AppState::systemTheme(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? AppTheme::systemDark : AppTheme::systemLight;
}

// Doesn't look at m_followOSTheme: that decision is the caller's. An unchanged theme is not set
// again, which spares a repaint and a write.
void AppState::applyCurrentSystemTheme()
{
    if (!m_appearance)
        return;
    const AppTheme theme = systemTheme(m_appearance->colorScheme());
    if (theme != m_selectedTheme)
        setSelectedTheme(theme);
}

void AppState::applySystemColorScheme(ColorScheme scheme)
{
    if (!m_followOSTheme)
        return;
    const AppTheme theme = systemTheme(scheme);
    if (theme != m_selectedTheme)
        setSelectedTheme(theme);
}
