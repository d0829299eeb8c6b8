#pragma once

#include "content_services.h"
#include "quennel_test.h"

#include <QApplication>

// The window shows cards through the web engine; pages in tests are drawn by
// software on the virtual display.
#define QUENNEL_GUI_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestHome home;                                                                                                 \
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");                        \
        prepareContentRendering();                                                                                     \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
