#pragma once

#include "gui/card_panel.h"

#include <QtGlobal>

#include <functional>

class ContentServices;
struct GlobalSettings;
struct SessionData;
class StudyColumn;

// The study panel: the face on show, a replay of its sound if it has one, then the flip
// control or the grade buttons.
// It is made once with the main screen and brought up to date at each of its
// rebuilds. Its viewers stay loaded between studies; each study starts them
// afresh, so the face viewer plays one sound by itself from the first card to the
// last, and the front shown above a back plays its sound each time.
class CardsDisplay : public CardPanel {
    Q_OBJECT
public:
    CardsDisplay(SessionData &sesD, const GlobalSettings &globals, ContentServices &content,
                 std::function<void()> refreshParent, QWidget *parent = nullptr);

    void refresh();
    // Loads the panel's viewers ahead of the first study.
    void prepare();

private:
    StudyColumn *column() const;
    StudyColumn *keyTarget() const;
    void flip();
    void grade(int position);

    SessionData &sesD_;
    const GlobalSettings &globals_;
    std::function<void()> refreshParent_;
    bool studying_ = false;
};

// Hands the key to the panel lying over the main screen, if one is open.
bool passToOpenPanel(SessionData &sesD, Qt::Key key);
