#pragma once

#include "exchange/identity/jwt.h"

#include <QObject>

#include <functional>

// Where the public keys that sign ID tokens come from.
class KeySource : public QObject {
public:
    using QObject::QObject;
    // Calls back with the keys, at once or once keys naming `kid` have been looked for.
    virtual void withKeys(const QByteArray &kid, std::function<void(const KeySet &)> use) = 0;
};

// Keys known at start, such as the development identity provider's own.
class FixedKeys : public KeySource {
public:
    explicit FixedKeys(KeySet keys, QObject *parent = nullptr) : KeySource(parent), keys_(std::move(keys)) {}
    void withKeys(const QByteArray &, std::function<void(const KeySet &)> use) override { use(keys_); }

private:
    KeySet keys_;
};
