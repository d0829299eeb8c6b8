#include "ordered_writer.h"

#include <cstdio>

OrderedWriter::OrderedWriter(QObject *parent) : QObject(parent)
{
    // One thread and a first-in, first-out queue keep the start order.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

OrderedWriter::~OrderedWriter() { pool_.waitForDone(); }

void OrderedWriter::start(Job job)
{
    // The destructor waits for the pool, so the writer outlives every job; a report
    // still queued when the writer goes is dropped with it.
    pool_.start([this, job = std::move(job)] {
        const QString message = job();
        if (message.isEmpty())
            return;
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        QMetaObject::invokeMethod(this, [this, message] { Q_EMIT failed(message); }, Qt::QueuedConnection);
    });
}

void OrderedWriter::waitForIdle() { pool_.waitForDone(); }
