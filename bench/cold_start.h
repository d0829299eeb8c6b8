#pragma once

#include <QString>

struct ColdStart {
    double ms;      // the process started until its deck list is painted
    double peakMb;  // the most memory it held, its first second included
};

// Starts this benchmark again as a fresh process that starts as the program does, on
// the collection under `appDirectory`; the median time of `runs` such starts.
ColdStart measureColdStart(const QString &benchProgram, const QString &appDirectory, int runs);

// The fresh process's side: prints when its list was painted and its peak memory.
int runColdStart(int argc, char **argv, const QString &appDirectory);
