// The sidebar's folder list against a stock Qt tree doing the same work:
//  1. a folder's listing of 1,000 subfolders arrives: the rows appear and the
//     list is laid out and painted (stock: 1,000 items appended under an
//     expanded item of a QStandardItemModel, laid out and painted);
//  2. with 2,000 expanded folders shown, an arrow key moves the selection and
//     the list repaints (stock: the tree's own current-row move);
//  3. the periodic relocation check that finds nothing moved, with the
//     sidebar shown and without one: it must announce no model change.
// Rounds alternate A B A B after a warm-up that counts for nothing; medians
// with min-max; the ratio is of medians.
//
// Run: bench_sidebar [ROUNDS]   (default 21; offscreen platform by default)
// Goals: 1. at most 10 ms and only that folder's rows announced;
//        2. at most 16 ms; 3. no model signal.

#include "app/AppState.h"
#include "theme/SystemAppearance.h"
#include "views/sidebar/FolderTreeModel.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/PlaylistListView.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>

// What the benchmark reaches of the state's own steps.
class AppStateProbe
{
public:
    static void storeListing(AppState &state, const QString &id, const DirectorySnapshot &snapshot)
    {
        state.storeListing(id, snapshot);
    }
    static void checkRelocations(AppState &state) { state.checkRelocations(); }
    static bool relocationRunning(const AppState &state) { return state.m_relocationChecks->isRunning(); }
};

namespace {

struct Figures
{
    QList<double> ms;
    double median() const { return ms.at(ms.size() / 2); }
    double min() const { return ms.constFirst(); }
    double max() const { return ms.constLast(); }
    void sort() { std::sort(ms.begin(), ms.end()); }
};

void print(const char *name, Figures a, Figures b, double goalMs)
{
    a.sort();
    b.sort();
    std::printf("%s\n", name);
    std::printf("  sidebar      median %8.3f ms  (min %.3f, max %.3f)%s\n", a.median(), a.min(), a.max(),
                goalMs > 0 ? (a.median() <= goalMs ? "  goal met" : "  GOAL MISSED") : "");
    std::printf("  baseline     median %8.3f ms  (min %.3f, max %.3f)\n", b.median(), b.min(), b.max());
    std::printf("  ratio        %.2f\n", a.median() / b.median());
}

double timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// Counts every announcement of a model while it lives.
struct SignalCount
{
    QObject context;
    int inserted = 0, removed = 0, other = 0;
    QStringList insertedUnder;
    explicit SignalCount(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex &p, int a, int b) {
                             ++inserted;
                             insertedUnder << QStringLiteral("%1 %2-%3").arg(p.data().toString()).arg(a).arg(b);
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context, [this] { ++removed; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context, [this] { ++other; });
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &context, [this] { ++other; });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &context, [this] { ++other; });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context, [this] { ++other; });
    }
    void reset()
    {
        inserted = removed = other = 0;
        insertedUnder.clear();
    }
};

DirectorySnapshot folders(const QString &parent, const QString &prefix, int count)
{
    DirectorySnapshot snapshot;
    for (int i = 0; i < count; ++i)
        snapshot.folders.append(FolderItem(
            QUrl::fromLocalFile(QStringLiteral("%1/%2%3").arg(parent, prefix).arg(i, 4, 10, QLatin1Char('0'))), true));
    return snapshot;
}

void press(QWidget *widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void settle(AppState &state)
{
    QElapsedTimer guard;
    guard.start();
    while ((AppStateProbe::relocationRunning(state) || !state.loadingFolderIDs().isEmpty()) && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("ORVANTIS_AUDIO_OUTPUT", "null");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 21;

    QTemporaryDir home;
    const QString library = home.filePath(QStringLiteral("Library"));
    QDir().mkpath(library + QStringLiteral("/Big"));
    QDir().mkpath(library + QStringLiteral("/Wide"));
    AppState::Environment environment;
    environment.settingsFilePath = home.filePath(QStringLiteral("Orvantis.conf"));
    environment.playlistsURL = QUrl::fromLocalFile(home.filePath(QStringLiteral("playlists.json")));
    environment.relocationURL = QUrl::fromLocalFile(home.filePath(QStringLiteral("relocation.json")));
    SystemAppearance appearance{QDBusConnection(QStringLiteral("none"))};
    environment.appearance = &appearance;
    AppState state(environment);
    state.openDirectory(QUrl::fromLocalFile(library + QStringLiteral("/Big")));
    state.openDirectory(QUrl::fromLocalFile(library + QStringLiteral("/Wide")));
    settle(state);
    const QString bigID = QDir::cleanPath(library + QStringLiteral("/Big"));
    const QString wideID = QDir::cleanPath(library + QStringLiteral("/Wide"));

    auto sidebar = std::make_unique<SidebarView>(&state, nullptr);
    sidebar->resize(260, 800);
    sidebar->show();
    QCoreApplication::processEvents();
    FolderTreeView *tree = sidebar->folderTree();

    // --- 1. A listing of 1,000 subfolders ---
    const DirectorySnapshot thousand = folders(bigID, QStringLiteral("F"), 1000);
    QStandardItemModel stockModel;
    QTreeView stockTree;
    stockTree.setHeaderHidden(true);
    stockTree.setUniformRowHeights(true);
    stockTree.setModel(&stockModel);
    stockTree.resize(260, 750);
    stockTree.show();
    auto *stockParent = new QStandardItem(QStringLiteral("Big"));
    stockModel.appendRow(stockParent);
    stockTree.expand(stockParent->index());
    QCoreApplication::processEvents();

    Figures listingA, listingB;
    SignalCount listingSignals(tree->folderModel());
    // One round first that counts for nothing (caches, glyphs).
    for (int round = -1; round < rounds; ++round) {
        AppStateProbe::storeListing(state, bigID, DirectorySnapshot());
        QCoreApplication::processEvents();
        listingSignals.reset();
        const double a = timed([&] {
            AppStateProbe::storeListing(state, bigID, thousand);
            tree->viewport()->repaint();
        });

        stockModel.removeRows(0, stockParent->rowCount(), stockParent->index());
        QCoreApplication::processEvents();
        const double b = timed([&] {
            QList<QStandardItem *> items;
            items.reserve(thousand.folders.size());
            for (const FolderItem &folder : thousand.folders)
                items.append(new QStandardItem(folder.name()));
            stockParent->appendRows(items);
            stockTree.viewport()->repaint();
        });
        if (round >= 0) {
            listingA.ms << a;
            listingB.ms << b;
        }
    }
    print("1. listing of 1,000 subfolders applied, laid out and painted", listingA, listingB, 10);
    std::printf("  announced    %d insertion(s) [%s], %d removal(s), %d other\n", listingSignals.inserted,
                qPrintable(listingSignals.insertedUnder.join(QStringLiteral(", "))), listingSignals.removed,
                listingSignals.other);
    AppStateProbe::storeListing(state, bigID, DirectorySnapshot());
    stockTree.hide();

    // --- 2. Arrow keys with 2,000 expanded folders shown ---
    QStandardItemModel wideModel;
    auto *wideRoot = new QStandardItem(QStringLiteral("Wide"));
    wideModel.appendRow(wideRoot);
    const DirectorySnapshot groups = folders(wideID, QStringLiteral("W"), 40);
    AppStateProbe::storeListing(state, wideID, groups);
    for (const FolderItem &group : groups.folders) {
        const DirectorySnapshot leaves = folders(group.id(), QStringLiteral("F"), 50);
        AppStateProbe::storeListing(state, group.id(), leaves);
        state.toggleFolderExpanded(group);
        auto *stockGroup = new QStandardItem(group.name());
        wideRoot->appendRow(stockGroup);
        for (const FolderItem &leaf : leaves.folders) {
            AppStateProbe::storeListing(state, leaf.id(), DirectorySnapshot());
            state.toggleFolderExpanded(leaf);
            stockGroup->appendRow(new QStandardItem(leaf.name()));
        }
    }
    settle(state);
    // Near the bottom: the keys walk almost every row to find the selection.
    state.openFolder(state.children(groups.folders.at(39)).at(25));
    tree->setFocus();
    QCoreApplication::processEvents();
    int expandedShown = 0;
    for (const QString &id : state.expandedFolderIDs())
        expandedShown += id.startsWith(wideID) ? 1 : 0;

    QTreeView stockWide;
    stockWide.setHeaderHidden(true);
    stockWide.setUniformRowHeights(true);
    stockWide.setModel(&wideModel);
    stockWide.resize(260, 750);
    stockWide.expandAll();
    stockWide.show();
    stockWide.setCurrentIndex(wideModel.index(25, 0, wideModel.index(39, 0, wideRoot->index())));
    QCoreApplication::processEvents();

    Figures keysA, keysB;
    for (int round = -2; round < rounds; ++round) {
        const int key = round % 2 ? Qt::Key_Up : Qt::Key_Down;
        const double a = timed([&] {
            press(tree, key);
            tree->viewport()->repaint();
        });
        QCoreApplication::processEvents();
        const double b = timed([&] {
            press(&stockWide, key);
            stockWide.viewport()->repaint();
        });
        QCoreApplication::processEvents();
        if (round >= 0) {
            keysA.ms << a;
            keysB.ms << b;
        }
    }
    std::printf("\n");
    print(qPrintable(QStringLiteral("2. arrow key with %1 expanded folders shown (%2 visible rows)")
                         .arg(expandedShown)
                         .arg(tree->visibleFolders().size())),
          keysA, keysB, 16);
    stockWide.hide();

    // --- 3. The periodic relocation check that finds nothing ---
    Figures checkA, checkB;
    int announced = 0;
    const int checkRounds = std::max(3, rounds / 3);
    for (int round = 0; round < checkRounds; ++round) {
        {
            SignalCount count(tree->folderModel());
            SignalCount playlists(sidebar->playlistList()->model());
            checkA.ms << timed([&] {
                AppStateProbe::checkRelocations(state);
                settle(state);
            });
            announced +=
                count.inserted + count.removed + count.other + playlists.inserted + playlists.removed + playlists.other;
        }
        sidebar->hide();
        auto detached = std::move(sidebar);
        detached.reset();
        checkB.ms << timed([&] {
            AppStateProbe::checkRelocations(state);
            settle(state);
        });
        sidebar = std::make_unique<SidebarView>(&state, nullptr);
        sidebar->resize(260, 800);
        sidebar->show();
        tree = sidebar->folderTree();
        QCoreApplication::processEvents();
    }
    std::printf("\n");
    print("3. relocation check finding nothing: with the sidebar shown vs none", checkA, checkB, 0);
    std::printf("  announced    %d model signal(s)  (goal: 0)\n", announced);

    const bool ok =
        listingSignals.inserted == 1 && listingSignals.removed == 0 && listingSignals.other == 0 && announced == 0;
    return ok ? 0 : 1;
}
