/*
 * Builds errors that keep their QString message, and recovers readable text from any standard
 * exception.
 */
#include "platform/core/Error.h"

namespace kv {

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString messageOf(const std::exception &e)
{
    if (auto *err = dynamic_cast<const Error *>(&e))
        return err->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace kv
