#pragma once

#include "updateserver/RequestContext.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QStringList>

namespace updateserver {

// The vendor's commands on the server's data, run inside one request (one transaction):
//
//   system.add [IDSIS, SISNOME]                 system.list []
//   customer.add [CLICOD, CLINOME, CLICGC|null, CLIMARCA|null]      customer.list []
//   script.append [IDSIS, [texts], USUNOME|null]                    script.list [IDSIS]
//   registration.add [CLICOD, IDSIS, UPDAPELIDO, UPDSTR, UPDPATH|null]
//   registration.list [CLICOD|null]             log.list [IDUPD|null]       skips.list []
//   demo []
//   acl.function.add [FUNCOD, FUNNOME, MODCOD|null (1)]
//   acl.grant [PERCOD or PERNOME, FUNCOD]       (both need the access-control tables)
//
// The answer is a map with "message" (text to print) and, for lists, "columns" (names) and
// "rows" (arrays of values as they travel). Raises kv::Error with a clear text for bad arguments.
QCborMap runAdminCommand(RequestContext &ctx, const QString &command, const QCborArray &args);

// The script lines a file holds: lines are separated by a line holding only "^". Every line
// break inside a script line becomes CR LF whatever the file used (LF, CR LF or CR), since the
// update engine joins CR LF with a blank but splits statements at a lone LF. The line break that
// ends the last text line of each script line belongs to the separator, not to the script line.
// Blank script lines (for example after a final "^") are dropped. UTF-8 text, or Windows-1252
// when the file is not valid UTF-8; a UTF-8 byte-order mark is ignored.
QStringList splitScriptFile(const QByteArray &content);

} // namespace updateserver
