#pragma once

#include "platform/wire/Protocol.h"
#include "updateserver/RequestContext.h"

#include <QCborValue>
#include <QHash>
#include <QString>

#include <memory>

namespace updateserver {

// A dataset provider of the Update Server, reached by its class ("TDSCmdScript") and provider
// name ("dspGridUpdate"). Providers are shared by every session and hold no state of their own:
// everything they need comes with the request and its context. The payloads (named parameters,
// data packet, delta, apply results) are the data layer's CBOR values.
class Provider
{
public:
    virtual ~Provider() = default;

    // Whether the request's transaction is started read-only.
    virtual bool readOnly() const { return false; }

    // The Firebird user whose attachment the provider's requests run on; empty for the storage's
    // owner (fixed statements of the server itself).
    virtual QString account() const { return {}; }

    // Opens the provider with `request.params` (or the client's `request.commandText`) and
    // returns the data packet of every row.
    virtual QCborValue open(RequestContext &ctx, const wire::OpenRequest &request) const = 0;

    // Runs the client's statement text without a result set. By default the provider refuses.
    virtual QCborValue execute(RequestContext &ctx, const wire::ExecuteRequest &request) const;

    // Applies a delta of inserted, modified and deleted rows and returns the per-row results.
    // By default the provider is read-only and refuses.
    virtual QCborValue apply(RequestContext &ctx, const wire::ApplyRequest &request) const;
};

// The providers a server offers, keyed by (class, provider); names are matched without regard
// to case, as the client's components name them.
class ProviderRegistry
{
public:
    // Adds or replaces a provider.
    void add(const QString &className, const QString &providerName,
             std::shared_ptr<const Provider> provider);

    // The provider, or a kv::Error naming what is unknown: the class or the provider.
    const Provider &find(const QString &className, const QString &providerName) const;

    bool contains(const QString &className, const QString &providerName) const;

private:
    // class (upper case) -> provider (upper case) -> provider
    QHash<QString, QHash<QString, std::shared_ptr<const Provider>>> m_classes;
};

} // namespace updateserver
