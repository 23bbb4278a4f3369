// Writes a title and an artist into one file through the tag-writing entry,
// for tests that need the write in another process (killed halfway, or run
// as another user). Exit 0 on success; 1 with the error's text on stderr.

#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagWriting.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: tagwrite_tool FILE TITLE ARTIST\n";
        return 2;
    }
    const Track track(Track::Fields{.url = QUrl::fromLocalFile(args[1]), .title = args[2], .artist = args[3]});
    try {
        TagWriting::writeMetadata(track);
    } catch (const ID3WriterError &error) {
        QTextStream(stderr) << error.description() << '\n';
        return 1;
    }
    return 0;
}
