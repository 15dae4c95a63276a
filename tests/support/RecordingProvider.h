#pragma once

#include "platform/dataset/Provider.h"

#include <QStringList>

#include <functional>
#include <utility>

namespace support {

// Forwards to a real provider (a provider connection to a test server), writing down every
// statement sent, and can let another client change the data between a read and its apply (a
// real concurrent change).
class RecordingProvider : public ds::Provider
{
public:
    explicit RecordingProvider(ds::Provider &inner)
        : m_inner(inner)
    {
    }
    QStringList statements;
    std::function<void()> beforeNextApply;

    ds::DataPacket open(const QString &p, const ds::Params &params, const QString &sql) override
    {
        statements << sql;
        return m_inner.open(p, params, sql);
    }
    void execute(const QString &p, const ds::Params &params, const QString &sql) override
    {
        statements << sql;
        m_inner.execute(p, params, sql);
    }
    ds::ApplyResult apply(const QString &p, const ds::Params &params, const QString &sql,
                          const ds::Delta &delta, int maxErrors) override
    {
        if (auto hook = std::exchange(beforeNextApply, nullptr))
            hook();
        return m_inner.apply(p, params, sql, delta, maxErrors);
    }

private:
    ds::Provider &m_inner;
};

} // namespace support
