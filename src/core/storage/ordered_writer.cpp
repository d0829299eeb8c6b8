#include "core/storage/ordered_writer.h"

#include <cstdio>

OrderedWriter::OrderedWriter(QObject *parent) : QObject(parent)
{
    // One thread and a first-in, first-out queue keep the start order.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

OrderedWriter::~OrderedWriter() { pool_.waitForDone(); }

void OrderedWriter::start(Job job) { start(std::move(job), {}); }

void OrderedWriter::start(Job job, std::function<void()> done)
{
    // The destructor waits for the pool, so the writer outlives every job; a report
    // still queued when the writer goes is dropped with it.
    pool_.start([this, job = std::move(job), done = std::move(done)] {
        const QString message = job();
        if (!message.isEmpty())
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        if (message.isEmpty() && !done)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, message, done] {
                if (!message.isEmpty())
                    Q_EMIT failed(message);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void OrderedWriter::waitForIdle() { pool_.waitForDone(); }
