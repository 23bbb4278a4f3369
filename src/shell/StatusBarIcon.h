#pragma once
// The status item's icon: a small white drawing whose shape is carried by
// its alpha channel, embedded in the program as Base64 PNG text and shown at
// 16 x 16 (the 32-pixel image at double density).

#include <QByteArray>
#include <QIcon>

namespace StatusBarIcon {

// The embedded icon, made once.
QIcon image();

// The icon from Base64 PNG text; where the text does not decode to an image,
// the "music.note.list" symbol in white stands in, without a message.
QIcon imageFrom(const QByteArray &base64);

// The accessible description of the item.
QString description();

} // namespace StatusBarIcon
