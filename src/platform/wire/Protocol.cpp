/*
 * Turns the request variants into the CBOR maps the protocol describes and back, and builds and
 * reads answer maps. Decoding goes through four field helpers. text and name demand a string, and
 * name also demands a non-empty one. array takes a missing list as empty, and payload passes any
 * value through, with a missing one read as null. Each failure goes through bad, which raises
 * ProtocolError. The id is kept out of Request: encodeRequest takes it beside the request, and
 * requestId reads it back separately, even from a map that fails to decode.
 */
#include "platform/wire/Protocol.h"

#include <limits>

namespace wire {

// The same key carries a resume request's token and an answer's session token.
const QString kSessionKey = QStringLiteral("session");

namespace {

const QString kId = QStringLiteral("id");
const QString kKind = QStringLiteral("kind");
const QString kMethod = QStringLiteral("method");
const QString kParams = QStringLiteral("params");
const QString kClass = QStringLiteral("class");
const QString kProvider = QStringLiteral("provider");
const QString kCommandText = QStringLiteral("commandText");
const QString kDelta = QStringLiteral("delta");
const QString kMaxErrors = QStringLiteral("maxErrors");
const QString kToken = QStringLiteral("token");
const QString kCommand = QStringLiteral("command");
const QString kArgs = QStringLiteral("args");
const QString kOk = QStringLiteral("ok");
const QString kResult = QStringLiteral("result");
const QString kError = QStringLiteral("error");

// Never returns, which lets decodeRequest end with a call to it instead of a return.
[[noreturn]] void bad(const QString &what)
{
    throw ProtocolError(QStringLiteral("Requisição inválida: ") + what);
}

// With required false, an absent key yields an empty string. A key that is present with a
// non-string value, null included, is still refused.
QString text(const QCborMap &map, const QString &key, bool required = true)
{
    const QCborValue v = map.value(key);
    if (v.isUndefined() && !required)
        return {};
    if (!v.isString())
        bad(QStringLiteral("campo \"%1\" ausente ou não textual").arg(key));
    return v.toString();
}

QString name(const QCborMap &map, const QString &key)
{
    const QString s = text(map, key);
    if (s.isEmpty())
        bad(QStringLiteral("campo \"%1\" vazio").arg(key));
    return s;
}

// An absent list reads as empty, so a call without "params" has no arguments; any other non-array
// value is refused.
QCborArray array(const QCborMap &map, const QString &key)
{
    const QCborValue v = map.value(key);
    if (v.isUndefined())
        return {};
    if (!v.isArray())
        bad(QStringLiteral("campo \"%1\" deveria ser uma lista").arg(key));
    return v.toArray();
}

// A missing data-layer value becomes CBOR null, the form OpenRequest uses for no parameters. A
// value that is present is kept as it is, without a type check.
QCborValue payload(const QCborMap &map, const QString &key)
{
    const QCborValue v = map.value(key);
    return v.isUndefined() ? QCborValue(QCborValue::Null) : v;
}

} // namespace

QCborMap encodeRequest(const Request &request, qint64 id)
{
    QCborMap m;
    m.insert(kId, id);
    // if constexpr picks one branch per alternative at compile time. The final else handles the
    // only alternative not named, AdminRequest.
    std::visit(
        [&](const auto &r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, CallRequest>) {
                m.insert(kKind, QStringLiteral("call"));
                m.insert(kMethod, r.method);
                m.insert(kParams, r.params);
            } else if constexpr (std::is_same_v<T, OpenRequest> ||
                                 std::is_same_v<T, ExecuteRequest>) {
                m.insert(kKind, std::is_same_v<T, OpenRequest> ? QStringLiteral("open")
                                                               : QStringLiteral("execute"));
                m.insert(kClass, r.className);
                m.insert(kProvider, r.provider);
                m.insert(kParams, r.params);
                m.insert(kCommandText, r.commandText);
            } else if constexpr (std::is_same_v<T, ApplyRequest>) {
                m.insert(kKind, QStringLiteral("apply"));
                m.insert(kClass, r.className);
                m.insert(kProvider, r.provider);
                m.insert(kParams, r.params);
                m.insert(kCommandText, r.commandText);
                m.insert(kDelta, r.delta);
                m.insert(kMaxErrors, r.maxErrors);
            } else if constexpr (std::is_same_v<T, ResumeRequest>) {
                m.insert(kKind, QStringLiteral("resume"));
                m.insert(kSessionKey, r.session);
            } else if constexpr (std::is_same_v<T, PingRequest>) {
                m.insert(kKind, QStringLiteral("ping"));
            } else {
                m.insert(kKind, QStringLiteral("admin"));
                m.insert(kToken, r.token);
                m.insert(kCommand, r.command);
                m.insert(kArgs, r.args);
            }
        },
        request);
    return m;
}

Request decodeRequest(const QCborValue &value)
{
    if (!value.isMap())
        bad(QStringLiteral("a mensagem não é um mapa CBOR"));
    const QCborMap m = value.toMap();
    // kind must be present and textual, and its value selects the alternative. The id is not read
    // here.
    const QString kind = text(m, kKind);
    if (kind == QLatin1String("call"))
        return CallRequest{name(m, kMethod), array(m, kParams)};
    if (kind == QLatin1String("open"))
        return OpenRequest{name(m, kClass), name(m, kProvider), payload(m, kParams),
                           text(m, kCommandText, false)};
    if (kind == QLatin1String("execute"))
        return ExecuteRequest{name(m, kClass), name(m, kProvider), payload(m, kParams),
                              text(m, kCommandText, false)};
    if (kind == QLatin1String("apply")) {
        // maxErrors must be an integer within int's range before the narrowing cast. 2147483648 is
        // refused rather than wrapped, while -1 and 0 pass.
        const QCborValue maxErrors = m.value(kMaxErrors);
        if (!maxErrors.isInteger() || maxErrors.toInteger() < std::numeric_limits<int>::min() ||
            maxErrors.toInteger() > std::numeric_limits<int>::max())
            bad(QStringLiteral("campo \"maxErrors\" ausente ou não inteiro"));
        // The fields in the braces follow ApplyRequest's declaration order, so they must keep that
        // order.
        return ApplyRequest{name(m, kClass),     name(m, kProvider),
                            payload(m, kParams), text(m, kCommandText, false),
                            payload(m, kDelta),  static_cast<int>(maxErrors.toInteger())};
    }
    if (kind == QLatin1String("admin"))
        return AdminRequest{text(m, kToken, false), name(m, kCommand), array(m, kArgs)};
    if (kind == QLatin1String("resume"))
        return ResumeRequest{name(m, kSessionKey)};
    if (kind == QLatin1String("ping"))
        return PingRequest{};
    // Reached only for an unknown kind; bad throws, so no return is needed here.
    bad(QStringLiteral("tipo de requisição desconhecido \"%1\"").arg(kind));
}

qint64 requestId(const QCborValue &value)
{
    // A non-map value, or an id that is missing or not an integer, gives -1.
    const QCborValue id = value.isMap() ? value.toMap().value(kId) : QCborValue();
    return id.isInteger() ? id.toInteger() : -1;
}

QCborMap encodeResult(qint64 id, const QCborValue &result)
{
    QCborMap m;
    m.insert(kId, id);
    m.insert(kOk, true);
    m.insert(kResult, result);
    return m;
}

QCborMap encodeError(qint64 id, const QString &message)
{
    QCborMap m;
    m.insert(kId, id);
    m.insert(kOk, false);
    m.insert(kError, message);
    return m;
}

Answer decodeAnswer(const QCborValue &value)
{
    if (!value.isMap())
        throw ProtocolError(QStringLiteral("Resposta inválida do servidor: não é um mapa CBOR"));
    const QCborMap m = value.toMap();
    const QCborValue ok = m.value(kOk);
    if (!ok.isBool())
        throw ProtocolError(QStringLiteral("Resposta inválida do servidor: campo \"ok\" ausente"));
    Answer a;
    a.id = requestId(value);
    a.ok = ok.toBool();
    // The session token is taken from error answers as well as successful ones, and ignored when
    // it is not a string.
    if (m.value(kSessionKey).isString())
        a.session = m.value(kSessionKey).toString();
    if (a.ok) {
        // A successful answer without "result" carries null.
        a.result = payload(m, kResult);
    } else {
        const QCborValue e = m.value(kError);
        if (!e.isString())
            throw ProtocolError(QStringLiteral("Resposta inválida do servidor: erro sem mensagem"));
        a.error = e.toString();
    }
    return a;
}

} // namespace wire
