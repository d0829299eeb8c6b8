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
        auto *holder = new std::shared_ptr<T>(std::move(object));
        return std::shared_ptr<T>(holder->get(), [this, holder](T *) { release([holder] { delete holder; }); });
    }

private:
    void release(std::function<void()> drop);

    HttpHandler &handler_;
    bool stopping_ = false;
    QObject context_;
};
