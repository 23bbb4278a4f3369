#pragma once
// The folder-name search: every folder below the roots, to any depth, whose
// name contains the query, as folder nodes in display order (name, then path).
// Hidden entries are neither results nor entered; symbolic links below a root
// are neither results nor followed (a root itself may be a link). Each call
// stands alone; a cancelled call gives an empty list, never a partial one.

#include "models/FolderItem.h"
#include "platform/foundation/Async.h"

#include <QList>
#include <QString>
#include <QUrl>

class FolderNameSearch
{
public:
    static QList<FolderItem> run(const QList<QUrl> &roots, const QString &query,
                                 const CancellationToken &token = CancellationToken::none());
};
