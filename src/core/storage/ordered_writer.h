#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>

// Runs file work off the UI thread, one job at a time in the order the jobs were
// started, so a later write of a file never lands before an earlier one.
class OrderedWriter : public QObject {
    Q_OBJECT
public:
    // A job returns an empty text on success, else what failed and what was kept.
    using Job = std::function<QString()>;

    explicit OrderedWriter(QObject *parent = nullptr);
    ~OrderedWriter() override;  // waits for the jobs already started

    void start(Job job);
    // done runs on the thread that owns the writer once the job has run, failed or not;
    // not at all when the writer is gone by then.
    void start(Job job, std::function<void()> done);
    void waitForIdle();

Q_SIGNALS:
    // Delivered on the thread that owns the writer.
    void failed(const QString &message);

private:
    QThreadPool pool_;
};
