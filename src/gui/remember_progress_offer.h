#pragma once

#include <functional>

class QWidget;
struct GlobalSettings;
struct SessionData;

// Whether closing should first offer, once ever, to keep the answers given in this run.
bool rememberProgressOfferDue(const GlobalSettings &globals, const SessionData &sesD);

// Asks over the window whether to turn Remember Progress on; `answered` gets the choice.
// Cancel and Escape answer nothing, so the window stays open. Returns the question, which
// deletes itself once answered.
QWidget *offerToRememberProgress(QWidget *window, std::function<void(bool keep)> answered);
