// Folder-name search requests: the text that stands for 250 ms is searched
// below the library folders, and a result is shown only while it still
// answers the text.
#include "app/AppState.h"

#include "platform/foundation/Text.h"
#include "services/library/FolderScanner.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>

namespace {
constexpr std::chrono::milliseconds typingPause(250);
}

void AppState::scheduleFolderSearch()
{
    m_folderSearchTask.cancel();
    const QString text = Text::trimmed(m_searchQuery);
    if (text.isEmpty()) {
        setFolderSearchResults({});
        setIsFolderSearchInProgress(false);
        return;
    }
    setFolderSearchResults({});
    setIsFolderSearchInProgress(true);
    const CancellationToken token = m_folderSearchTask.start();
    runFolderSearch(this, token, m_libraryFolders, text);
}

QCoro::Task<void> AppState::runFolderSearch(QPointer<AppState> self, CancellationToken token, QList<QUrl> roots,
                                            QString text)
{
    co_await QCoro::sleepFor(typingPause);
    if (token.isCancelled() || !self)
        co_return;
    const QList<FolderItem> results = co_await FolderScanner::shared().searchFolders(roots, text, token);
    if (token.isCancelled() || !self)
        co_return;
    // A superseded search leaves the flag to the newer one.
    if (Text::trimmed(self->m_searchQuery) != text)
        co_return;
    self->m_folderSearchTask.release();
    self->setFolderSearchResults(results);
    self->setIsFolderSearchInProgress(false);
}
