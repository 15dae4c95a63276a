#include "server/ClientConf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

namespace {

const QString kClicod = QStringLiteral("Clicod");

// The file's lines.
struct Content
{
    QStringList lines;
};

Content readContent(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kv::Error(
            QStringLiteral("Não foi possível abrir o arquivo %1: %2").arg(path, f.errorString()));
    const QString text = QString::fromUtf8(f.readAll());
    Content c;
    c.lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // A final line break ends the last line; it does not start another one.
    if (!c.lines.isEmpty() && c.lines.back().isEmpty())
        c.lines.removeLast();
    return c;
}

// Replaces the file at `path` by `content`: a temporary file beside it is written, checked,
// flushed to disk and then renamed over the old one, so a crash, a full disk or a write cut
// short leaves the old file whole. The new file keeps the old one's permissions. Raises
// "Não foi possível gravar o arquivo …" with the reason, and then nothing has changed.
void replaceWhole(const QString &path, const QByteArray &content)
{
    const auto fail = [&](const QString &reason) {
        throw kv::Error(
            QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, reason));
    };
    const QByteArray target = QFile::encodeName(path);
    struct stat old
    {
    };
    if (::stat(target.constData(), &old) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::access(target.constData(), W_OK) != 0 || !(old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        fail(QStringLiteral("o arquivo é somente leitura"));

    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(QString::fromLocal8Bit(std::strerror(error)));
    };
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            discard(n < 0 ? errno : EIO);
        data += n;
        left -= n;
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fsync(fd) != 0)
        discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    // The rename itself reaches the disk with the folder.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

QString ClientConf::defaultFolder()
{
    const QString beside = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(QDir(beside).filePath(QString::fromLatin1(kFileName))))
        return beside;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("korvane-update"));
}

ClientConf::ClientConf(QString folder)
    : m_folder(std::move(folder))
{
}

QString ClientConf::filePath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kFileName));
}

QStringList ClientConf::readLines() const
{
    return readContent(filePath()).lines;
}

std::optional<QString> ClientConf::value(const QStringList &lines, const QString &key)
{
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return std::nullopt;
}

int ClientConf::toInteger(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int n = decimal.match(text).hasMatch() ? text.toInt(&ok) : 0;
    if (!ok)
        throw kv::Error(QStringLiteral("'%1' não é um valor inteiro válido").arg(text));
    return n;
}

int ClientConf::clientCode(const QStringList &lines)
{
    return toInteger(value(lines, kClicod).value_or(QString()));
}

void ClientConf::writeClientCode(int code) const
{
    const QString path = filePath();
    QByteArray bytes;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw kv::Error(QStringLiteral("Não foi possível abrir o arquivo %1: %2")
                                .arg(path, f.errorString()));
        bytes = f.readAll();
    }

    // Only the text of the first Clicod line changes; every other byte of the file, line
    // breaks included, is written back as it was read.
    const QByteArray line = "Clicod=" + QByteArray::number(code);
    QByteArray out;
    out.reserve(bytes.size() + line.size() + 2);
    QByteArray lineBreak; // the first one the file uses
    bool replaced = false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < bytes.size())
            next +=
                (bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n') ? 2 : 1;
        const QByteArray text = bytes.mid(start, end - start);
        const QByteArray terminator = bytes.mid(end, next - end);
        if (lineBreak.isEmpty())
            lineBreak = terminator;
        const qsizetype eq = text.indexOf('=');
        if (!replaced && eq >= 0 && text.left(eq).compare("Clicod", Qt::CaseInsensitive) == 0) {
            out += line;
            replaced = true;
        } else {
            out += text;
        }
        out += terminator;
        start = next;
    }
    if (!replaced) {
        if (lineBreak.isEmpty())
            lineBreak = "\n";
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += lineBreak;
        out += line + lineBreak;
    }

    replaceWhole(path, out);
}

} // namespace server
