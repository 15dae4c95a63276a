#pragma once

#include "platform/core/Error.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <variant>

// The requests a client sends to the Update Server and the answers it gets back. Every request
// and every answer is one CBOR map in one frame (see Frame.h):
//
//   call     {"id", "kind": "call", "method": "TDSCMDScript.ValidaVersao", "params": [..]}
//   open     {"id", "kind": "open", "class", "provider", "params": <value>, "commandText"}
//   execute  {"id", "kind": "execute", "class", "provider", "params": <value>, "commandText"}
//   apply    {"id", "kind": "apply", "class", "provider", "params": <value>, "commandText",
//             "delta": <value>, "maxErrors"}
//   admin    {"id", "kind": "admin", "token", "command": "system.add", "args": [..]}
//   resume   {"id", "kind": "resume", "session": "<token>"}
//   ping     {"id", "kind": "ping"}
//
//   answer   {"id", "ok": true, "result": <value>}  or  {"id", "ok": false, "error": "<text>"}
//
// Any answer may also carry "session": a token naming the login that succeeded on the
// connection; "resume" with that token on a new connection continues as the same user.
//
// Server-method parameters and results are single values as Value.h encodes them, by position.
// The "params" of open and execute, the "delta" of apply and the results of the three are the
// data layer's own CBOR values (data packet, named parameters, delta, per-row results); this
// layer carries them untouched.
namespace wire {

struct CallRequest
{
    QString method; // "Class.Method"
    QCborArray params;
};

struct OpenRequest
{
    QString className;
    QString provider;
    QCborValue params;   // named parameters as the data layer encodes them; null for none
    QString commandText; // statement sent by the client; empty for a fixed provider
};

struct ExecuteRequest
{
    QString className;
    QString provider;
    QCborValue params;
    QString commandText;
};

struct ApplyRequest
{
    QString className;
    QString provider;
    QCborValue params;   // the parameters the rows were opened with
    QString commandText; // the statement the rows came from, for a client-statement provider
    QCborValue delta;    // inserted, modified and deleted rows with their original values
    int maxErrors = 0;   // refused rows tolerated: -1 any number, 0 all or nothing
};

struct AdminRequest
{
    QString token;
    QString command; // "system.add", "script.append", ...
    QCborArray args;
};

// Continues, on a new connection, the login a "session" token names.
struct ResumeRequest
{
    QString session;
};

// Asks whether the server still answers at all: answered at once, on any connection, logged in
// or not, without touching the storage.
struct PingRequest
{
};

using Request = std::variant<CallRequest, OpenRequest, ExecuteRequest, ApplyRequest, AdminRequest,
                             ResumeRequest, PingRequest>;

// The key of an answer's session token.
extern const QString kSessionKey;

// A request or answer that is well framed but not what the protocol expects.
class ProtocolError : public kv::Error
{
public:
    using kv::Error::Error;
};

QCborMap encodeRequest(const Request &request, qint64 id);
// Raises ProtocolError naming what is missing or of the wrong type.
Request decodeRequest(const QCborValue &value);
// The "id" of a request map, or -1 when there is none; used to address an error answer to a
// request that could not be decoded.
qint64 requestId(const QCborValue &value);

struct Answer
{
    qint64 id = -1;
    bool ok = false;
    QCborValue result;
    QString error;
    QString session; // the answer's session token, if it carried one
};

QCborMap encodeResult(qint64 id, const QCborValue &result);
QCborMap encodeError(qint64 id, const QString &message);
// Raises ProtocolError for a map that is not an answer.
Answer decodeAnswer(const QCborValue &value);

} // namespace wire
