#pragma once

#include "platform/core/Error.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

// Client.Conf: the client's only configuration, a text file of name=value lines beside the
// program. A line's name is the text before its first "=", compared without regard to case; its
// value is everything after that "=", unchanged (no trimming). The first line of a name counts.
// Other lines are ignored when reading and kept unchanged when the file is rewritten.
//
//   Clicod=0        client code (0: no client chosen yet)
//   HostName=host   Update Server host (absent or empty: localhost)
//   port=211        Update Server port (absent or empty: 211)
class ClientConf
{
public:
    static constexpr const char *kFileName = "Client.Conf";

    // `folder` holds the file; by default the folder defaultFolder() names.
    explicit ClientConf(QString folder = defaultFolder());

    // Where the program looks for Client.Conf: beside the program when a Client.Conf is there
    // (an unpacked or site-wide installation), otherwise the user's configuration folder
    // (~/.config/korvane-update), where an installed client keeps it.
    static QString defaultFolder();

    QString filePath() const;

    // Every line of the file (line breaks LF, CR LF or CR). Raises kv::Error carrying the file
    // error's text when the file cannot be read.
    QStringList readLines() const;

    // The value of the first line named `key`; nullopt when no line has that name.
    static std::optional<QString> value(const QStringList &lines, const QString &key);

    // The client code in `lines`: the value of Clicod as a decimal integer. A missing, empty or
    // non-numeric value raises the conversion error.
    static int clientCode(const QStringList &lines);

    // Converts a text to an integer as Clicod is converted; raises "'x' não é um valor inteiro
    // válido" for anything else.
    static int toInteger(const QString &text);

    // Writes Clicod=`code` in place of the first Clicod line (written exactly as "Clicod",
    // whatever its case was), or at the end when there is none, and keeps every other line.
    // Every other byte of the file (line breaks, other keys, comments) stays as it was. The file
    // is replaced whole through a temporary file beside it, so a crash or a full disk never
    // leaves it half-written; a file that cannot be written raises the reason and stays as it
    // was.
    void writeClientCode(int code) const;

private:
    QString m_folder;
};

} // namespace server
