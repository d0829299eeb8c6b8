/*
 * Holds a reply to one delivery: send() empties deliver_ before calling it, and a reply destroyed
 * or assigned over while unsent delivers a closing 500.
 */
#include "exchange/http/http_handler.h"

Reply &Reply::operator=(Reply &&other) noexcept
{
    if (this != &other) {
        Reply dropped(std::move(*this));
        deliver_ = std::exchange(other.deliver_, {});
    }
    return *this;
}

Reply::~Reply()
{
    if (deliver_) {
        HttpAnswer answer = HttpAnswer::text(500, "no answer");
        answer.close = true;
        deliver_(std::move(answer));
    }
}

void Reply::send(HttpAnswer answer)
{
    if (auto deliver = std::exchange(deliver_, {}))
        deliver(std::move(answer));
}
