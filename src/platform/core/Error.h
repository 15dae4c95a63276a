#pragma once

#include <QString>
#include <stdexcept>

namespace kv {

// A failure carrying its message. Every layer raises this (or a subclass); a layer that adds
// context raises a new Error whose message embeds the inner one.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The message of any exception: an Error's own text, otherwise the standard what() text.
QString messageOf(const std::exception &e);

} // namespace kv
