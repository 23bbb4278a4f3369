#pragma once
// The ID3v2 tags some rippers put before a FLAC stream. Several readers show
// them where the stream's comments lack a field, and some show them beside
// the comments; so a save writes its fields into them too.

#include "services/tagwriting/ID3TagFields.h"

#include <QByteArray>
#include <QByteArrayView>

namespace LeadingID3Tags {

// The tag with the present fields written into the frames it has: the first
// frame of a field takes the new value in its place, later ones go, and an
// empty value removes them all; a new cover takes the place of its first
// front cover. No frame is added. A v2.3 or v2.4 tag keeps its version,
// flags, padding and every other frame byte for byte (a v2.4 footer is
// updated); a tag whose frames cannot be taken apart that way (ID3v2.2,
// unsynchronised as a whole, with an extended header) becomes an ID3v2.3 tag
// holding its frames in that form.
QByteArray updated(QByteArrayView tag, const ID3TagFields &fields);

// The ID3v2 tags one after another (as they stand before "fLaC"), each updated.
QByteArray updatedAll(QByteArrayView tags, const ID3TagFields &fields);

} // namespace LeadingID3Tags
