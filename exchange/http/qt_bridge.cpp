/*
 * Queues jobs onto the thread context_ lives on; release() drops at once when already there.
 */
#include "exchange/http/qt_bridge.h"

void QtBridge::run(std::function<void()> job)
{
    QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection);
}

void QtBridge::release(std::function<void()> drop)
{
    if (QThread::currentThread() == context_.thread())
        drop();
    else
        run(std::move(drop));
}
