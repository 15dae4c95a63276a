#include "server/ClientConf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace server {

namespace {

const QString kClicod = QStringLiteral("Clicod");

// The file's content split into lines, and the line break it uses (for rewriting).
struct Content
{
    QStringList lines;
    QString lineBreak = QStringLiteral("\n");
};

Content readContent(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kv::Error(
            QStringLiteral("Não foi possível abrir o arquivo %1: %2").arg(path, f.errorString()));
    const QString text = QString::fromUtf8(f.readAll());
    Content c;
    if (text.contains(QStringLiteral("\r\n")))
        c.lineBreak = QStringLiteral("\r\n");
    c.lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // A final line break ends the last line; it does not start another one.
    if (!c.lines.isEmpty() && c.lines.back().isEmpty())
        c.lines.removeLast();
    return c;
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
    Content c = readContent(path);
    const QString line = kClicod + QLatin1Char('=') + QString::number(code);
    bool replaced = false;
    for (QString &l : c.lines) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq >= 0 && l.left(eq).compare(kClicod, Qt::CaseInsensitive) == 0) {
            l = line;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        c.lines << line;

    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw kv::Error(
            QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, f.errorString()));
    for (const QString &l : c.lines)
        f.write((l + c.lineBreak).toUtf8());
    if (!f.commit())
        throw kv::Error(
            QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, f.errorString()));
}

} // namespace server
