#pragma once

#include <QString>

// The player keeps each path of a large store several times over: in the
// playlist entry, the favourites, the relocation records and the paths the
// relocation checks want. Texts passed through here share one copy.
namespace PathTexts {

// An equal text; the first time a text is seen, that text itself, squeezed.
// Safe on any thread.
QString shared(QString text);

// How many texts are kept for sharing. Texts nobody else holds any longer
// are let go as the pool grows, so it stays within about twice what is in use.
qsizetype count();

} // namespace PathTexts
