#pragma once

// Fitting the weights to 100,000 simulated answers: our time, and ours over fsrs-rs's
// (through its Node binding, when node is at hand) on the same answers.
struct OptimizeFigures {
    double ms = 0;
    double ratio = 0;  // 0 when fsrs-rs could not be run
};

OptimizeFigures optimizeFigures();
