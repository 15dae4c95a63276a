#pragma once

#include "updateserver/StatusData.h"

#include <QByteArray>
#include <QString>

// The status pages as text: HTML in Portuguese (self-contained: inline style and SVG, no scripts,
// nothing fetched from elsewhere), the overview as JSON and the metrics in Prometheus' text
// format. Everything taken from the storage is escaped for where it lands.
namespace updateserver::status {

// Which registrations the overview lists.
struct Filter
{
    enum class Kind { All, Behind, Failed, Running };
    Kind kind = Kind::All;
    QString search; // part of the customer's name, or the customer's code

    // From the query string: filtro=atrasadas|falha|andamento, busca=text.
    static Filter fromQuery(const QString &filtro, const QString &busca);
    bool matches(const Registration &r) const;
};

QString escapeHtml(const QString &text);
// State names as they appear in the JSON and the metrics.
QString stateKey(State state);

// `rows` sorted most behind first; `now` stamps the page.
QByteArray overviewPage(const QVector<Registration> &rows, const Filter &filter,
                        const QVector<DayRuns> &days, const QDateTime &now);
QByteArray registrationPage(const RegistrationDetail &detail, const QDateTime &now);
QByteArray systemsPage(const QVector<SystemSummary> &systems, const QDateTime &now);
QByteArray loginPage(const QString &message);
QByteArray notFoundPage(const QString &message);
// The page shown when the storage cannot be read.
QByteArray unavailablePage(const QString &message);

// Runs per day drawn as stacked bars (succeeded below, failed above), one per day.
QString runsChartSvg(const QVector<DayRuns> &days);

QByteArray overviewJson(const QVector<Registration> &rows, const QDateTime &now);
QByteArray metricsText(const QVector<Registration> &rows, const RunTotals &runs);

} // namespace updateserver::status
