#pragma once

#include "card_panel.h"

#include <functional>

class ContentServices;
struct GlobalSettings;
struct SessionData;
class StudyColumn;

// The study panel: the face on show, then the flip control or the grade buttons.
// It is made once with the main screen and brought up to date at each of its
// rebuilds; what it shows inside lives as long as the study does, so the face
// viewer keeps its sound player (and its one autoplay) from the first card to
// the last.
class CardsDisplay : public CardPanel {
    Q_OBJECT
public:
    CardsDisplay(SessionData &sesD, const GlobalSettings &globals, ContentServices &content,
                 std::function<void()> refreshParent, QWidget *parent = nullptr);

    void refresh();

private:
    StudyColumn *column() const;
    StudyColumn *keyTarget() const;
    void flip();
    void grade(int position);

    SessionData &sesD_;
    const GlobalSettings &globals_;
    std::function<void()> refreshParent_;
};
