#pragma once
// Carrying the frames of an ID3v2.2 tag into an ID3v2.3 tag.
//
// Each v2.2 frame (three-letter id, three-byte size, no flags) takes the id
// of its v2.3 counterpart, including the counterparts other tools gave the
// sort-order, compilation, podcast, grouping and movement frames. A picture
// (PIC) becomes an APIC frame, its three-letter image format a MIME type; a
// linked-information frame (LNK) names the v2.3 id of the frame it links.
// Texts then follow the rules for v2.4 frames (ID3v24Frames): encodings v2.3
// does not know are re-encoded, an encoding byte that names none drops the
// frame. A frame without a v2.3 counterpart (the encrypted meta frame CRM,
// experimental and unknown ids) is dropped, and so is an empty frame.

#include "services/tagwriting/ID3v24Frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ID3v22Frames {

// The v2.3 id of a v2.2 frame id; empty when it has none.
QByteArray id23(QByteArrayView id22);

// The MIME type of a picture's v2.2 image format ("JPG" gives "image/jpeg").
QByteArray mimeType(QByteArrayView imageFormat);

// One v2.2 frame in its v2.3 form; absent when it is dropped.
std::optional<ID3v24Frames::NamedFrame> toID3v23(QByteArrayView id, QByteArrayView body);

// The frames of a v2.2 tag, as its walk found them, in their v2.3 form and
// order.
QList<ID3v24Frames::NamedFrame> toID3v23(const QList<ID3v2Frames::StoredFrame> &frames);

} // namespace ID3v22Frames
