#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class HttpHandler;

// The handlers' side of the HTTP layer: the network thread hands work over to the thread
// this was made on, where the handlers, the store and its database live.
class QtBridge {
public:
    explicit QtBridge(HttpHandler &handler) : handler_(handler) {}

    HttpHandler &handler() { return handler_; }
    // The network thread has stopped: answers from now on go nowhere.
    void stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

    // Runs `job` on the handlers' thread, later; from any thread.
    void run(std::function<void()> job);

    // Shares `object` with the network thread while making sure it is let go on the
    // handlers' thread, where it was made (an upload's writer holds a database turn).
    template<class T>
    std::shared_ptr<T> keptHere(std::shared_ptr<T> object)
    {
        if (!object)
            return nullptr;
        T *shared = object.get();
        // The last reference travels in the job: a job dropped unrun, as at shutdown,
        // still lets the object go.
        return std::shared_ptr<T>(shared, [this, held = std::make_shared<std::shared_ptr<T>>(std::move(object))](T *) mutable {
            release([last = std::move(held)]() mutable { last.reset(); });
        });
    }

private:
    void release(std::function<void()> drop);

    HttpHandler &handler_;
    bool stopping_ = false;
    QObject context_;
};
