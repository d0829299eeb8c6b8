#pragma once

class Deck;
class EditingPanel;
struct GlobalSettings;
struct SessionData;

// The statistics of a deck as they are when the panel opens: due today, the cards due
// in the next thirty days, the answers of the last year and how many were recalled.
// Below them, the fitting of the scheduler's weights to the whole collection's answers.
EditingPanel *statisticsPanel(SessionData &sesD, const Deck &deck, GlobalSettings &settings);
