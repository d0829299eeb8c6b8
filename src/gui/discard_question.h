#pragma once

#include <functional>

class QWidget;

// Asks, over the given widget's window, whether changed text may be thrown away; discard
// runs only on "Discard". "Keep editing", Escape and Enter leave everything as it is.
void askBeforeDiscarding(QWidget *over, std::function<void()> discard);
