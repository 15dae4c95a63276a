#pragma once

#include "platform/core/Error.h"
#include "updateserver/RequestContext.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QMap>
#include <QStringList>

#include <vector>

namespace updateserver {

// A command line the admin typed that does not fit its command: printed with a pointer to --help.
class UsageError : public kv::Error
{
public:
    using kv::Error::Error;
};

// An admin command as typed on the server's command line.
struct AdminInput
{
    QStringList words;              // every word, the command's own first ("acl" "grant" …)
    QMap<QString, QString> options; // the command's options that were given ("--cnpj" → value)
};

// The arguments of an admin command as they reach the server.
struct AdminArgs;

// One of the vendor's commands on the server's data. The one list of them, adminCommands(),
// serves the command line (its words, usage and options), --help, and the server, which runs
// the command inside one request (one transaction).
struct AdminCommand
{
    QString name;        // as it travels: "acl.function.add"
    QString synopsis;    // as typed: "acl function add CODIGO NOME [--module N]"
    QString description; // for --help; lines separated by "\n"
    int minWords;        // words typed, the command's own included
    int maxWords;
    QStringList options; // options that apply to it
    // The arguments sent, from what was typed (words already counted); raises UsageError or
    // kv::Error.
    QCborArray (*arguments)(const AdminInput &);
    // Runs it on the server. The answer is a map with "message" (text to print) and, for lists,
    // "columns" (names) and "rows" (arrays of values as they travel). Raises kv::Error with a
    // clear text for bad arguments.
    QCborMap (*run)(RequestContext &, const AdminArgs &);
};

const std::vector<AdminCommand> &adminCommands();
// The command named `name` ("log.list"), or nullptr.
const AdminCommand *findAdminCommand(const QString &name);

// Runs the command named `command` on the server; kv::Error when there is no such command.
QCborMap runAdminCommand(RequestContext &ctx, const QString &command, const QCborArray &args);

// The script lines a file holds: lines are separated by a line holding only "^". Every line
// break inside a script line becomes CR LF whatever the file used (LF, CR LF or CR), since the
// update engine joins CR LF with a blank but splits statements at a lone LF. The line break that
// ends the last text line of each script line belongs to the separator, not to the script line.
// Blank script lines (for example after a final "^") are dropped. UTF-8 text, or Windows-1252
// when the file is not valid UTF-8; a UTF-8 byte-order mark is ignored.
QStringList splitScriptFile(const QByteArray &content);

} // namespace updateserver
