#pragma once

#include "core/records/item_snapshot.h"
#include "core/storage/progress_file.h"

#include "core/records/item.h"
#include "core/settings/settings_data.h"
#include "core/storage/ordered_writer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class Deck;

// Something that could not be read at start-up; what was on disk stays untouched.
struct LoadProblem {
    QString folder;  // the entry of the saves folder, or empty for the settings file and the saves folder itself
    QString reason;
    QString describe() const;
};

struct LoadedTree {
    DeckPtr tree;
    QList<LoadProblem> problems;
};

struct LoadedSettings {
    SettingsData settings;
    QList<LoadProblem> problems;
};

// The application data folder: settings.json and one folder per top-level deck
// ("saves/deck_<name>_data") holding content.json and the deck's assets folder;
// saves/order.json keeps the order of those folders' decks.
// Every write starts on the UI thread with the data taken at that moment and runs
// on the writer thread, in start order.
class SaveNLoad : public QObject {
    Q_OBJECT
public:
    explicit SaveNLoad(const QString &appDirectory, QObject *parent = nullptr);
    ~SaveNLoad() override;  // answers not yet written are written first

    QString getQuennelAppDirectory() const;  // created when missing
    QString getSavesDirectory() const;       // created when missing
    // "deck_" + the name with spaces and characters a folder name cannot hold turned into "_" + "_data".
    static QString getDeckSaveName(const QString &deckName);
    QString getDeckSaveDirectory(const QString &folderName) const;  // does not create it
    // The folder a top-level item is stored in, or empty when it has none yet.
    QString folderOf(const Item &topLevel) const;

    LoadedTree loadTree();
    // Writes a top-level item, creating its folder and assets folder when needed.
    void saveDeck(const Item &topLevel);
    // Writes a top-level item only when its content file exists. A renamed deck
    // first moves its folder to the folder of its new name.
    void rewriteContent(const Item &topLevel);
    // Folders written elsewhere in the saves folder, content and assets in place, become
    // the folders of top-level items not yet stored, each renamed to the folder its
    // item's name gives. All or none: on failure every folder is back where it was and
    // the error is given.
    QString adoptFolders(const std::vector<Item> &topLevels, const QStringList &writtenFolders);
    // Removes a top-level item's folder with everything in it.
    void deleteDeck(const Item &topLevel);
    // A top-level item put in another's place takes over its folder.
    void replaceTopLevel(const Item &old, const Item &replacement);

    // With progress kept, each deck folder also holds its cards' due times: read at
    // start, written with every write of the deck and after a study changed them.
    void setKeepsProgress(bool keep) { keepsProgress_ = keep; }
    bool keepsProgress() const { return keepsProgress_; }
    void rewriteProgress(const Item &topLevel);
    // An answer changed the card's due time and progress; the card lies under one of the
    // top-level items. Answers are written together about a second after the first of
    // them, so a crash loses at most the last moment of a study, and quick answers make
    // one write: of the cards answered since the deck's progress was last written whole,
    // beside it, so the write stays small however large the deck. (Under several items,
    // where the card lies is not known, and each is written whole.)
    void answerGiven(const std::vector<Item> &topLevels, const QNCard &card);
    // Starts the write of the answers not yet written.
    void writeAnswers();
    // Kept progress turned on during a run: what the deck's file remembers of earlier
    // runs goes to the cards this run has not studied, so turning it off for a while
    // forgets nothing.
    void recallProgress(const Item &topLevel);
    // Asset files follow cards between top-level decks.
    void moveAssets(const Item &fromTopLevel, const Item &toTopLevel);
    void copyAssets(const Item &fromTopLevel, const Item &toTopLevel, const QSet<QString> &keys);

    // Defaults when the file is missing or cannot be used; the file is then left as it is.
    LoadedSettings loadQNSettings() const;
    void saveQNSettings(const SettingsData &settings);

    // Stores the file in the top-level deck's assets folder as key + "-" + its file name.
    void saveAsset(const QString &file, const QString &key, const Item &topLevel);
    // The stored asset for the key, or "" when there is none.
    QString getLocalPath(const QString &key, const Item &topLevel) const;
    QString assetsFolderOf(const Item &topLevel) const;
    // Usable off the UI thread: the asset for the key in the given assets folder, or "".
    static QString findAsset(const QString &assetsFolder, const QString &key);
    static QStringList getFiles(const QString &folder);

    OrderedWriter &writer() { return writer_; }
    // A list's items were added, removed, replaced or reordered: the next write copies it.
    void listChanged(const ItemList &list) { listCopies_.changed(list); }

Q_SIGNALS:
    // A write failed, or a file read after start-up could not be read.
    void failed(const QString &message);

private:
    struct Placement {
        QString folder;
        QString nameFolder;  // the folder name the item's name mapped to when placed
    };

    Placement &placementFor(const Item &topLevel);
    QString placedAssetsFolder(const Item &topLevel);  // gives the item a folder when it has none
    QString reserveFreeFolder(const QString &nameFolder);
    void writeContent(const Item &topLevel, bool createFolders);
    // Every write or removal of a top-level folder may follow a change of the top level:
    // its order is written when it differs from what was last written.
    void saveOrder();
    // A damaged file is kept aside under another name, so the next write does not replace it.
    // True when the deck has answers not yet in its progress.json.
    bool loadProgress(const QString &folder, const Item &topLevel, const std::function<void(const QString &)> &report,
                      ProgressFile::ThisRun thisRun = ProgressFile::ThisRun::Replaced);

    // Cards answered under one top-level item since its progress was last written whole.
    struct Answers {
        Item topLevel;
        bool whole = false;  // all its cards: which of them were answered is not known
        bool unwritten = false;
        ProgressFile::Merged cards;
    };
    void answersDue();
    void answersWritten();

    QString appDirectory_;
    QString savesDirectory_;
    QHash<const void *, Placement> placements_;
    QSet<QString> takenFolders_;  // folders of this run's decks, and every folder found at start-up
    ListCopies listCopies_;
    std::weak_ptr<const Deck> root_;  // the tree loadTree made, whose top level order.json follows
    QStringList writtenOrder_;
    OrderedWriter writer_;
    bool keepsProgress_ = false;
    std::vector<Answers> answers_;
    QTimer answerTimer_;
    // One write of answers at a time: on a large deck a write can take longer than the
    // delay, and answers given meanwhile join the next write instead of a growing queue.
    int answerWrites_ = 0;  // started and not yet done
    bool answersWaiting_ = false;  // their time came while one was under way
};
