#pragma once

#include "core/records/deck_alias.h"
#include "core/records/result.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QListView;
class SearchResultsModel;
struct ColorTheme;
struct SessionData;

// The collection search of the Import panel: a query field that searches 400 ms
// after the last keystroke, and the decks found, picked and unpicked by a press.
// The outcome is in sesD.searchResults and sesD.pickedResults.
class SearchAndDisplay : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(Result<QList<DeckAlias>>)>;
    using Search = std::function<void(const QString &query, Answer answer)>;

    SearchAndDisplay(SessionData &sessionData, const ColorTheme &theme, Search search, QWidget *parent = nullptr);

Q_SIGNALS:
    void searchFailed(const QString &message);

private:
    void queryChanged();
    void runSearch();
    void pick(int position);

    SessionData &sessionData_;
    Search search_;
    QLineEdit *queryController_;
    QListView *list_;
    SearchResultsModel *results_;
};
