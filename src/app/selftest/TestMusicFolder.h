#pragma once
// Where the self-test finds its music: the environment variable
// ORVANTIS_TEST_MUSIC when set and not empty, else the setting
// "TestMusicFolder" when it holds a non-empty text, else
// "Orvantis Test Music" in the user's music folder.

#include <QString>

namespace TestMusicFolder {

inline constexpr char environmentVariable[] = "ORVANTIS_TEST_MUSIC";
inline constexpr char settingKey[] = "TestMusicFolder";
inline constexpr char defaultFolderName[] = "Orvantis Test Music";

// The folder's absolute path (a relative choice is taken from the current
// folder), without a trailing "/".
QString path();

} // namespace TestMusicFolder
