/*
 * Builds answers held whole in memory, with no pull set, and looks up their extra headers by name.
 */
#include "exchange/http/http_answer.h"

HttpAnswer HttpAnswer::text(int status, QByteArrayView text)
{
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    // Copied, so the viewed bytes need not outlive the call.
    answer.body = text.toByteArray();
    return answer;
}

HttpAnswer HttpAnswer::json(QByteArray bytes, int status)
{
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = "application/json";
    answer.body = std::move(bytes);
    return answer;
}

HttpAnswer HttpAnswer::empty(int status)
{
    HttpAnswer answer;
    answer.status = status;
    return answer;
}

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    // The contentType field is not searched, and of duplicate names the first wins.
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A missing header compares equal to one with an empty value.
    return {};
}
