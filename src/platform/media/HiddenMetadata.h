#pragma once
// The tags of Ogg and MP4 files as FFmpeg is shown them beyond what ordinary
// tags hold: empty.
//
// The tag reader (TagLib) reads the tags; FFmpeg only decodes. Shown them,
// FFmpeg keeps each entry in a dictionary that searches every entry it holds
// on each insertion: a file with tens of thousands of comments took it from
// seconds to minutes to open, for a listing and for playing alike. The
// player's own parse of these containers decides where their tags lie, and
// FFmpeg sees them as holding nothing, whatever they hold:
//  - Ogg: the comment headers (Vorbis, Opus, Theora, Ogg FLAC, Speex) of a
//    stream that hold more than an ordinary file's (see OggPages.h) say they
//    have no vendor and no comments; the pages they lie in get their
//    checksums again. The headers are the packets at their places in each
//    logical stream, walked from its first page when reading reaches it
//    (pages followed by their boundaries), so a chained stream's headers in
//    the middle of the file are covered too.
//  - MP4: tags that hold more than ordinary ones (see Mp4Boxes.h): each
//    udta, meta and ilst box holds nothing but the gapless information (an
//    iTunSMPB item) FFmpeg decodes with; the rest of each is a free box.
//    Ordinary tags FFmpeg reads as they are.
// Sizes and offsets never change: only bytes within the file are shown
// otherwise.

#include "platform/media/Patches.h"
#include "platform/media/mp4/Mp4Boxes.h"
#include "platform/media/ogg/OggChain.h"
#include "platform/media/ogg/OggPages.h"
