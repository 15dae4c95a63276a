#pragma once

#include "updateserver/RequestContext.h"

#include <QCborArray>
#include <QCborValue>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

namespace updateserver {

// Types of server-method parameters and results as the client's proxies declare them.
enum class WireType { None, Integer, String, DateTime, Boolean, DataSet, StringList };

QString wireTypeName(WireType type);

struct ServerMethod
{
    QString className;
    QString name;
    QVector<QPair<QString, WireType>> params;
    WireType result = WireType::None;
    // Receives the parameters converted to int, QString, QDateTime, bool, or the raw value for
    // a DataSet; returns the result as it travels (null for methods without a result).
    std::function<QCborValue(RequestContext &, const QVariantList &)> handler;
    // Writes nothing: runs in a read-only transaction.
    bool readOnly = false;
    // Starts and ends its own transactions: the session starts none for it (ExecutouLinha,
    // whose recordings are committed in groups).
    bool ownTransactions = false;

    QString fullName() const { return className + QLatin1Char('.') + name; }
};

// The server-method classes TDSCMDScript, TDSFuncoes and TClientLog.
class ServerMethods
{
public:
    static const ServerMethods &standard();

    // Names are matched without regard to case. Null when unknown.
    const ServerMethod *find(const QString &fullName) const;

    // Checks and converts the parameters, then runs the method. Raises kv::Error for an unknown
    // method or parameters of the wrong number or type.
    QCborValue call(RequestContext &ctx, const QString &fullName, const QCborArray &params) const;

private:
    ServerMethods();
    QVector<ServerMethod> m_methods;
};

// A key for `table`.`field` never handed out before and above every value the column holds;
// safe under concurrent callers (RetornaID). Raises kv::Error for an unknown or non-integer column.
int allocateKey(RequestContext &ctx, const QString &table, const QString &field);

// Ends the run a client connection left open without Finaliza: its log is closed as interrupted
// and the registration is free for another run. Called when the connection ends; a run whose
// server process died is released the same way by the next Iniciar of its registration.
// `reason` is what the log then says; by default that the connection ended.
void releaseRun(fb::Attachment &db, fb::Transaction &tr, int idlog, const QString &reason = {});

} // namespace updateserver
