/*
 * Builds every response body the status side sends: complete HTML pages, the overview as compact
 * JSON, and metrics in Prometheus' text format, each from storage values the caller has already
 * read. Each page function assembles its body from small formatting helpers and hands it to
 * page(), which adds the header, menu and inline style and returns the UTF-8 bytes. Every text
 * value that comes from storage goes through escapeHtml before it enters HTML. The overview, the
 * JSON and the metrics all derive state counts and pending totals from Registration::state() and
 * pending(), so a row counts the same way in all three. Filter carries the overview's query string
 * into its cards, links and search form.
 */
#include "updateserver/StatusPages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace updateserver::status {

namespace {

// An invalid time, such as a run that has not ended, shows as a dash instead of an empty cell.
QString when(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("—");
}

// Worked example: 1234567 gives digits "1234567"; inserting at 4 and then at 1 gives "1.234.567",
// and -1000 gives "-1.000".
QString number(qint64 n)
{
    // Thousands grouped with a dot, as Portuguese readers expect.
    QString digits = QString::number(std::abs(n));
    // Dots are inserted from the right end, so earlier insertions never shift the positions still
    // to come; the loop stops before 0, so no number ever starts with a dot.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

// An absent line number, such as a run that never reached a line, shows as a dash.
QString lineText(const std::optional<int> &line)
{
    return line ? QString::number(*line) : QStringLiteral("—");
}

// The one stylesheet, inlined into every page so that no page fetches anything else; the row
// classes (falha, andamento, atrasada, emdia) and tag classes used below are defined here.
const char kStyle[] = R"(
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1d2330;background:#f4f6f9}
header{background:#1f3a5f;color:#fff;padding:.6rem 1rem;display:flex;flex-wrap:wrap;gap:.4rem 1.2rem;align-items:center}
header strong{font-size:1.05rem;margin-right:auto}
header a,header button{color:#fff;background:none;border:0;font:inherit;cursor:pointer;padding:0;text-decoration:underline}
header form{margin:0}
main{padding:1rem;max-width:1200px;margin:0 auto}
h1{font-size:1.35rem;margin:.2rem 0 .8rem}
h2{font-size:1.1rem;margin:1.4rem 0 .5rem}
.cards{display:flex;flex-wrap:wrap;gap:.6rem;margin-bottom:1rem}
.card{background:#fff;border-radius:6px;padding:.5rem .8rem;min-width:8.5rem;box-shadow:0 1px 2px #0002;text-decoration:none;color:inherit}
.card b{display:block;font-size:1.4rem}
.card.sel{outline:2px solid #1f3a5f}
.scroll{overflow-x:auto;background:#fff;border-radius:6px;box-shadow:0 1px 2px #0002}
table{border-collapse:collapse;width:100%}
th,td{padding:.4rem .55rem;text-align:left;vertical-align:top;border-bottom:1px solid #e3e7ee}
th{background:#e9eef5;font-weight:600;white-space:nowrap}
td.n,th.n{text-align:right;white-space:nowrap}
tr.falha td:first-child{border-left:4px solid #c62828}
tr.andamento td:first-child{border-left:4px solid #1565c0}
tr.atrasada td:first-child{border-left:4px solid #ef8f00}
tr.emdia td:first-child{border-left:4px solid #2e7d32}
progress{width:7rem;height:.7rem;vertical-align:middle}
.tag{display:inline-block;border-radius:3px;padding:0 .35rem;font-size:.85rem;color:#fff;white-space:nowrap}
.tag.sucesso{background:#2e7d32}.tag.falha{background:#c62828}.tag.andamento{background:#1565c0}
.erro{color:#b71c1c}
.x{color:#c62828;font-weight:700}
pre{white-space:pre-wrap;word-break:break-word;margin:0;font:13px/1.35 ui-monospace,monospace}
form.busca{display:flex;flex-wrap:wrap;gap:.4rem;margin:0 0 .8rem}
form.busca input[type=search]{flex:1;min-width:12rem;padding:.35rem}
.chart{background:#fff;border-radius:6px;box-shadow:0 1px 2px #0002;padding:.5rem;margin-bottom:1rem}
.chart svg{width:100%;height:auto;max-height:200px}
.nota{color:#555;font-size:.9rem}
.login{max-width:24rem;margin:3rem auto;background:#fff;padding:1.2rem;border-radius:6px;box-shadow:0 1px 2px #0002}
.login input{width:100%;padding:.45rem;margin:.3rem 0 .8rem}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.2rem 1rem;background:#fff;padding:.7rem;border-radius:6px;box-shadow:0 1px 2px #0002}
dt{font-weight:600}dd{margin:0}
@media (max-width:640px){main{padding:.5rem}th,td{padding:.3rem}progress{width:4rem}}
)";

// The body is inserted unescaped, so callers must escape their own content; only the title is
// escaped here. The single multi-argument arg() fills all four placeholders in one pass, so a "%"
// inside the style or the body is never read as a placeholder.
QString page(const QString &title, const QString &body, bool withMenu)
{
    QString menu;
    // Only the login page passes false: a visitor without the cookie gets no links to pages that
    // would refuse them, and no logout button.
    if (withMenu)
        menu = QStringLiteral(
            "<a href=\"/\">Visão geral</a><a href=\"/sistemas\">Sistemas</a>"
            "<a href=\"/api/status\">JSON</a><a href=\"/metrics\">Métricas</a>"
            "<form method=\"post\" action=\"/sair\"><button type=\"submit\">Sair</button></form>");
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1 · Korvane Update Server</title><style>%2</style></head>"
                          "<body><header><strong>Korvane Update Server</strong>%3</header>"
                          "<main>%4</main></body></html>\n")
        .arg(escapeHtml(title), QString::fromLatin1(kStyle), menu, body);
}

// The time is written with seconds, so a reader can tell whether a reloaded page shows a newer
// reading.
QString stamp(const QDateTime &now)
{
    return QStringLiteral("<p class=\"nota\">Situação em %1.</p>")
        .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}

// Gives the CSS class for a row's coloured left border; UpToDate, and any value outside the four
// cases, falls through to "emdia".
QString rowClass(State s)
{
    switch (s) {
    case State::Running:
        return QStringLiteral("andamento");
    case State::Failed:
        return QStringLiteral("falha");
    case State::Behind:
        return QStringLiteral("atrasada");
    case State::UpToDate:
        break;
    }
    return QStringLiteral("emdia");
}

// In progress is checked before failed, so a run that both reports as in progress and as failed
// shows as in progress; resultKey keeps the same order.
QString resultTag(const Run &run)
{
    if (run.inProgress())
        return QStringLiteral("<span class=\"tag andamento\">em andamento</span>");
    if (run.failed())
        return QStringLiteral("<span class=\"tag falha\">falha</span>");
    return QStringLiteral("<span class=\"tag sucesso\">sucesso</span>");
}

// The same three outcomes as resultTag, as the plain keys used in the JSON.
QString resultKey(const Run &run)
{
    return run.inProgress() ? QStringLiteral("em_andamento")
           : run.failed()   ? QStringLiteral("falha")
                            : QStringLiteral("sucesso");
}

QString progress(const Registration &r)
{
    const int max = std::max(r.scriptLast, 1);
    const int value = r.scriptLast > 0 ? std::clamp(r.line, 0, r.scriptLast) : max;
    return QStringLiteral("<progress max=\"%1\" value=\"%2\">%3%</progress>")
        .arg(max)
        .arg(value)
        .arg(value * 100 / max);
}

// A registration that has never run gets a note instead of a date; a failed last run adds its
// escaped error text below the tag.
QString lastRunCell(const Registration &r)
{
    if (!r.lastRun)
        return QStringLiteral("<span class=\"nota\">nunca executado</span>");
    const Run &run = *r.lastRun;
    QString cell = when(run.started) + QLatin1Char(' ') + resultTag(run);
    if (run.failed())
        cell += QStringLiteral("<br><span class=\"x\" title=\"falhou\">✖</span> "
                               "<span class=\"erro\">%1</span>")
                    .arg(escapeHtml(run.error));
    return cell;
}

// These keys must match the strings Filter::fromQuery accepts, or a card link would reopen the
// page unfiltered; All gives an empty key and adds no query parameter.
QString filterKey(Filter::Kind k)
{
    switch (k) {
    case Filter::Kind::Behind:
        return QStringLiteral("atrasadas");
    case Filter::Kind::Failed:
        return QStringLiteral("falha");
    case Filter::Kind::Running:
        return QStringLiteral("andamento");
    case Filter::Kind::All:
        break;
    }
    return QString();
}

// Builds a card's link so that changing the filter keeps the current search. Worked example:
// Behind with search "a b" gives "/?filtro=atrasadas&busca=a%20b". The search is percent-encoded
// for the URL, and then the whole href is HTML-escaped for the attribute, which turns "&" into
// "&amp;".
QString filterLink(Filter::Kind k, const Filter &current)
{
    QString href = QStringLiteral("/");
    QStringList query;
    if (k != Filter::Kind::All)
        query << QStringLiteral("filtro=") + filterKey(k);
    if (!current.search.isEmpty())
        query << QStringLiteral("busca=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(current.search));
    if (!query.isEmpty())
        href += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return escapeHtml(href);
}

} // namespace

// Any unknown or empty filtro leaves the kind at All, so a mistyped URL shows every registration
// rather than an error.
Filter Filter::fromQuery(const QString &filtro, const QString &busca)
{
    Filter f;
    if (filtro == QLatin1String("atrasadas"))
        f.kind = Kind::Behind;
    else if (filtro == QLatin1String("falha"))
        f.kind = Kind::Failed;
    else if (filtro == QLatin1String("andamento"))
        f.kind = Kind::Running;
    // Trimming keeps a search of only spaces from hiding every row, since an empty search matches
    // everything.
    f.search = busca.trimmed();
    return f;
}

// The kind is tested first and returns false at once; only then does the search narrow the result
// further.
bool Filter::matches(const Registration &r) const
{
    switch (kind) {
    case Kind::Behind:
        if (r.pending() == 0)
            return false;
        break;
    case Kind::Failed:
        // A registration that has never run matches neither Failed nor Running.
        if (!r.lastRun || !r.lastRun->failed())
            return false;
        break;
    case Kind::Running:
        if (!r.lastRun || !r.lastRun->inProgress())
            return false;
        break;
    case Kind::All:
        break;
    }
    if (search.isEmpty())
        return true;
    // A numeric search matches either the exact customer code or a name that contains those
    // digits. Worked example: "123" lists customer code 123 and any customer whose name contains
    // "123"; "12a" is not a number and only matches names.
    bool isCode = false;
    const int code = search.toInt(&isCode);
    return (isCode && code == r.customerCode) || r.customer.contains(search, Qt::CaseInsensitive);
}

// Replaces the five characters that carry meaning in HTML, so the result can stand in element text
// and in double- or single-quoted attributes. The reserve adds about one eighth for the longer
// entities, so ordinary text is built without reallocating.
QString escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// These names are keys in the JSON counts object and label values in the metrics; changing one
// changes both outputs.
QString stateKey(State state)
{
    switch (state) {
    case State::Running:
        return QStringLiteral("em_andamento");
    case State::Failed:
        return QStringLiteral("com_falha");
    case State::Behind:
        return QStringLiteral("atrasada");
    case State::UpToDate:
        break;
    }
    return QStringLiteral("em_dia");
}

// Draws one column per day, succeeded stacked under failed, all scaled to the busiest day's total.
QString runsChartSvg(const QVector<DayRuns> &days)
{
    // Layout in SVG units: left leaves room for the axis labels, height is the drawing area above
    // the baseline, and bottom holds the date labels.
    constexpr int barWidth = 14, gap = 4, left = 34, top = 10, height = 110, bottom = 22;
    // Starting the peak at 1 keeps the divisions below defined when every day has zero runs or
    // there are no days.
    int peak = 1;
    for (const DayRuns &d : days)
        peak = std::max(peak, d.succeeded + d.failed);
    // Worked example: 30 days give 34 + 30 × 18 + 4 = 578 units wide, and the viewBox is always
    // 142 units tall.
    const int width = left + static_cast<int>(days.size()) * (barWidth + gap) + 4;
    QString svg =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                       "role=\"img\" aria-label=\"Execuções por dia nos últimos %3 dias\">")
            .arg(width)
            .arg(top + height + bottom)
            .arg(days.size());
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#999\"/>")
               .arg(left - 2)
               .arg(top + height)
               .arg(width);
    // Only two labels are drawn on the vertical axis: the peak at the top and 0 at the baseline.
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" text-anchor=\"end\">%3</text>"
                          "<text x=\"%1\" y=\"%4\" font-size=\"10\" text-anchor=\"end\">0</text>")
               .arg(left - 6)
               .arg(top + 8)
               .arg(peak)
               .arg(top + height);
    for (int i = 0; i < days.size(); ++i) {
        const DayRuns &d = days[i];
        const int x = left + i * (barWidth + gap);
        // Heights use integer division. Worked example: with a peak of 10, 8 succeeded and 2
        // failed give 88 and 22. A day whose count is small next to the peak can round to 0 height
        // and draw no bar, though its tooltip still shows the real counts.
        const int okHeight = d.succeeded * height / peak;
        const int failHeight = d.failed * height / peak;
        svg += QStringLiteral("<g><title>%1: %2 com sucesso, %3 com falha</title>")
                   .arg(d.day.toString(QStringLiteral("dd/MM/yyyy")))
                   .arg(d.succeeded)
                   .arg(d.failed);
        if (okHeight > 0)
            svg += QStringLiteral("<rect class=\"ok\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"#2e7d32\"/>")
                       .arg(x)
                       .arg(top + height - okHeight)
                       .arg(barWidth)
                       .arg(okHeight);
        // The failed bar starts where the succeeded bar ends, so it stacks directly on top of it.
        if (failHeight > 0)
            svg += QStringLiteral("<rect class=\"falha\" x=\"%1\" y=\"%2\" width=\"%3\" "
                                  "height=\"%4\" fill=\"#c62828\"/>")
                       .arg(x)
                       .arg(top + height - okHeight - failHeight)
                       .arg(barWidth)
                       .arg(failHeight);
        // A transparent bar over the whole column keeps every day's tooltip reachable.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                              "fill=\"transparent\"/></g>")
                   .arg(x)
                   .arg(top)
                   .arg(barWidth)
                   .arg(height);
        // Dates appear only under every fifth column and the last, so the labels do not overlap;
        // the last day is always labelled.
        if (i % 5 == 0 || i == days.size() - 1)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" "
                                  "text-anchor=\"middle\">%3</text>")
                       .arg(x + barWidth / 2)
                       .arg(top + height + 14)
                       .arg(d.day.toString(QStringLiteral("dd/MM")));
    }
    svg += QStringLiteral("</svg>");
    return svg;
}

// The counts are taken over all rows, not only the filtered ones, so the cards show the same
// numbers whatever filter or search is active.
QByteArray overviewPage(const QVector<Registration> &rows, const Filter &filter,
                        const QVector<DayRuns> &days, const QDateTime &now)
{
    int behind = 0, failed = 0, running = 0;
    qint64 pendingTotal = 0;
    for (const Registration &r : rows) {
        // Each boolean adds 0 or 1; a registration can count in more than one card, for example
        // behind and failed at once.
        behind += r.pending() > 0;
        failed += r.lastRun && r.lastRun->failed();
        running += r.lastRun && r.lastRun->inProgress();
        pendingTotal += r.pending();
    }
    // The card for the active filter gets the "sel" outline, and every card link keeps the current
    // search.
    auto card = [&](Filter::Kind k, const QString &label, int n) {
        return QStringLiteral("<a class=\"card%1\" href=\"%2\"><b>%3</b>%4</a>")
            .arg(filter.kind == k ? QStringLiteral(" sel") : QString(), filterLink(k, filter),
                 number(n), label);
    };
    QString body = QStringLiteral("<h1>Visão geral</h1><div class=\"cards\">");
    body += card(Filter::Kind::All, QStringLiteral("registros"), static_cast<int>(rows.size()));
    body += card(Filter::Kind::Behind, QStringLiteral("atrasadas"), behind);
    body += card(Filter::Kind::Failed, QStringLiteral("com falha"), failed);
    body += card(Filter::Kind::Running, QStringLiteral("em andamento"), running);
    // The pending-lines card has no link, because no filter corresponds to it.
    body += QStringLiteral("<div class=\"card\"><b>%1</b>linhas pendentes</div></div>")
                .arg(number(pendingTotal));

    body += QStringLiteral("<div class=\"chart\"><div class=\"nota\">Execuções por dia, últimos "
                           "%1 dias: <span style=\"color:#2e7d32\">■</span> com sucesso "
                           "<span style=\"color:#c62828\">■</span> com falha</div>%2</div>")
                .arg(days.size())
                .arg(runsChartSvg(days));

    body += QStringLiteral("<form class=\"busca\" method=\"get\" action=\"/\">");
    // The hidden field carries the active filter into the search form, so submitting a search does
    // not reset it.
    if (filter.kind != Filter::Kind::All)
        body += QStringLiteral("<input type=\"hidden\" name=\"filtro\" value=\"%1\">")
                    .arg(filterKey(filter.kind));
    body += QStringLiteral("<input type=\"search\" name=\"busca\" value=\"%1\" "
                           "placeholder=\"Cliente (nome ou código)\" aria-label=\"Cliente\">"
                           "<button type=\"submit\">Buscar</button></form>")
                .arg(escapeHtml(filter.search));

    QString table;
    int shown = 0;
    for (const Registration &r : rows) {
        if (!filter.matches(r))
            continue;
        ++shown;
        // A single arg(r.id) fills both %2 placeholders: the row's data attribute and the link to
        // its registration page.
        table += QStringLiteral("<tr class=\"%1\" data-idupd=\"%2\"><td>%3 <span class=\"nota\">"
                                "(%4)</span></td><td><a href=\"/registro/%2\">%5</a></td>"
                                "<td>%6</td><td class=\"n\">%7 / %8 %9</td><td class=\"n\">%10</td>"
                                "<td>%11</td></tr>")
                     .arg(rowClass(r.state()))
                     .arg(r.id)
                     .arg(escapeHtml(r.customer))
                     .arg(r.customerCode)
                     .arg(escapeHtml(r.alias), escapeHtml(r.system))
                     .arg(r.line)
                     .arg(r.scriptLast)
                     .arg(progress(r), number(r.pending()), lastRunCell(r));
    }
    // The empty message spans all six columns of the table below.
    if (shown == 0)
        table = QStringLiteral("<tr><td colspan=\"6\">Nenhum registro.</td></tr>");
    body += QStringLiteral("<div class=\"scroll\"><table><thead><tr><th>Cliente</th>"
                           "<th>Apelido</th><th>Sistema</th><th class=\"n\">Linha / última</th>"
                           "<th class=\"n\">Pendentes</th><th>Última execução</th></tr></thead>"
                           "<tbody>%1</tbody></table></div>")
                .arg(table);
    body += stamp(now);
    return page(QStringLiteral("Visão geral"), body, true).toUtf8();
}

// Shows one registration's fields, then its runs, skipped lines and pending lines, each as a table
// with its own id; an empty table gets a one-row message instead.
QByteArray registrationPage(const RegistrationDetail &d, const QDateTime &now)
{
    const Registration &r = d.registration;
    QString body =
        QStringLiteral("<h1>%1 · %2</h1>").arg(escapeHtml(r.customer), escapeHtml(r.alias));
    QString state;
    // Only Running and Failed get a coloured tag here; Behind and UpToDate are shown as plain
    // text.
    switch (r.state()) {
    case State::Running:
        state = QStringLiteral("<span class=\"tag andamento\">em andamento</span>");
        break;
    case State::Failed:
        state = QStringLiteral("<span class=\"tag falha\">última execução falhou</span>");
        break;
    case State::Behind:
        state = QStringLiteral("atrasada");
        break;
    case State::UpToDate:
        state = QStringLiteral("em dia");
        break;
    }
    body += QStringLiteral("<dl><dt>Registro</dt><dd>%1</dd><dt>Cliente</dt><dd>%2 (%3)</dd>"
                           "<dt>Sistema</dt><dd>%4 (%5)</dd><dt>Linha</dt><dd>%6 / %7 %8</dd>"
                           "<dt>Pendentes</dt><dd>%9</dd><dt>Situação</dt><dd>%10</dd>"
                           "<dt>Atualizado em</dt><dd>%11</dd></dl>")
                .arg(r.id)
                .arg(escapeHtml(r.customer))
                .arg(r.customerCode)
                .arg(escapeHtml(r.system))
                .arg(r.systemId)
                .arg(r.line)
                .arg(r.scriptLast)
                .arg(progress(r), number(r.pending()), state, when(r.stamped));

    body += QStringLiteral("<h2>Execuções</h2>");
    // The detail may hold fewer runs than exist; the note appears only when some were left out.
    if (d.runsTotal > d.runs.size())
        body += QStringLiteral("<p class=\"nota\">As %1 mais recentes de %2.</p>")
                    .arg(d.runs.size())
                    .arg(number(d.runsTotal));
    // The same string is reused for each of the three tables and cleared between them.
    QString rows;
    for (const Run &run : d.runs)
        rows += QStringLiteral("<tr class=\"%1\"><td>%2</td><td>%3</td><td class=\"n\">%4</td>"
                               "<td class=\"n\">%5</td><td class=\"n\">%6</td><td>%7</td>"
                               "<td><pre class=\"erro\">%8</pre></td></tr>")
                    .arg(run.inProgress() ? QStringLiteral("andamento")
                         : run.failed()   ? QStringLiteral("falha")
                                          : QStringLiteral("emdia"))
                    .arg(when(run.started), when(run.ended), lineText(run.firstLine),
                         lineText(run.lastLine))
                    .arg(run.user)
                    .arg(resultTag(run), escapeHtml(run.error));
    // The seven-column message matches the seven headers of the runs table.
    if (d.runs.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"7\">Nenhuma execução.</td></tr>");
    body +=
        QStringLiteral("<div class=\"scroll\"><table id=\"execucoes\"><thead><tr><th>Início</th>"
                       "<th>Fim</th><th class=\"n\">Primeira linha</th><th class=\"n\">Última "
                       "linha</th><th class=\"n\">Usuário</th><th>Resultado</th><th>Erro</th>"
                       "</tr></thead><tbody>%1</tbody></table></div>")
            .arg(rows);

    body += QStringLiteral("<h2>Linhas puladas</h2>");
    rows.clear();
    for (const Skip &s : d.skips)
        rows += QStringLiteral("<tr><td class=\"n\">%1</td><td><pre>%2</pre></td><td>%3</td>"
                               "<td>%4</td></tr>")
                    .arg(s.line)
                    .arg(escapeHtml(s.justification), escapeHtml(s.author), when(s.at));
    if (d.skips.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"4\">Nenhuma linha pulada.</td></tr>");
    body += QStringLiteral("<div class=\"scroll\"><table id=\"puladas\"><thead><tr>"
                           "<th class=\"n\">Linha</th><th>Justificativa</th><th>Autor</th>"
                           "<th>Data</th></tr></thead><tbody>%1</tbody></table></div>")
                .arg(rows);

    body += QStringLiteral("<h2>Linhas pendentes</h2>");
    // Only the first pending lines are listed; the note gives the full count from pending() when
    // that is larger.
    if (r.pending() > d.pending.size())
        body += QStringLiteral("<p class=\"nota\">As %1 primeiras de %2.</p>")
                    .arg(d.pending.size())
                    .arg(number(r.pending()));
    rows.clear();
    for (const PendingLine &p : d.pending) {
        const QString text = p.text;
        const qsizetype br = text.indexOf(QLatin1Char('\n'));
        // The summary shows only the first line of the text, trimmed and cut to 120 characters;
        // the full text is in the details block below it.
        const QString head = (br < 0 ? text : text.left(br)).trimmed();
        rows +=
            QStringLiteral("<tr><td class=\"n\">%1</td><td>%2</td><td>%3</td><td><details>"
                           "<summary><code>%4</code></summary><pre>%5</pre></details></td></tr>")
                .arg(p.line)
                .arg(when(p.at), escapeHtml(p.author), escapeHtml(head.left(120)),
                     escapeHtml(text));
    }
    if (d.pending.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"4\">Nenhuma linha pendente.</td></tr>");
    body += QStringLiteral("<div class=\"scroll\"><table id=\"pendentes\"><thead><tr>"
                           "<th class=\"n\">Linha</th><th>Data</th><th>Autor</th><th>Texto</th>"
                           "</tr></thead><tbody>%1</tbody></table></div>")
                .arg(rows);
    body += stamp(now);
    return page(QStringLiteral("Registro %1").arg(r.id), body, true).toUtf8();
}

// Each system row shows how many registrations are at the end of its script, out of all its
// registrations.
QByteArray systemsPage(const QVector<SystemSummary> &systems, const QDateTime &now)
{
    QString rows;
    for (const SystemSummary &s : systems)
        rows += QStringLiteral("<tr><td>%1 <span class=\"nota\">(%2)</span></td>"
                               "<td class=\"n\">%3</td><td class=\"n\">%4</td><td>%5</td>"
                               "<td class=\"n\">%6 de %7</td></tr>")
                    .arg(escapeHtml(s.name))
                    .arg(s.id)
                    .arg(number(s.lines))
                    .arg(s.lastLine)
                    .arg(when(s.lastLineAt))
                    .arg(number(s.atEnd))
                    .arg(number(s.registrations));
    // The message spans five columns, matching the five headers.
    if (systems.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"5\">Nenhum sistema.</td></tr>");
    const QString body =
        QStringLiteral("<h1>Sistemas</h1><div class=\"scroll\"><table><thead><tr><th>Sistema</th>"
                       "<th class=\"n\">Linhas no script</th><th class=\"n\">Última linha</th>"
                       "<th>Data da última linha</th><th class=\"n\">Registros no fim do script"
                       "</th></tr></thead><tbody>%1</tbody></table></div>")
            .arg(rows) +
        stamp(now);
    return page(QStringLiteral("Sistemas"), body, true).toUtf8();
}

// The form posts the field "token" to /entrar; a non-empty message, such as a rejected token,
// appears above the field, escaped.
QByteArray loginPage(const QString &message)
{
    QString body = QStringLiteral("<form class=\"login\" method=\"post\" action=\"/entrar\">"
                                  "<h1>Situação dos clientes</h1>");
    if (!message.isEmpty())
        body += QStringLiteral("<p class=\"erro\">%1</p>").arg(escapeHtml(message));
    body += QStringLiteral("<label for=\"token\">Token de acesso (statusToken)</label>"
                           "<input id=\"token\" name=\"token\" type=\"password\" "
                           "autocomplete=\"current-password\" required autofocus>"
                           "<button type=\"submit\">Entrar</button></form>");
    return page(QStringLiteral("Entrar"), body, false).toUtf8();
}

// The message is escaped and placed in a paragraph, followed by a link back to the overview.
QByteArray notFoundPage(const QString &message)
{
    return page(QStringLiteral("Não encontrado"),
                QStringLiteral(
                    "<h1>Não encontrado</h1><p>%1</p><p><a href=\"/\">Visão geral</a></p>")
                    .arg(escapeHtml(message)),
                true)
        .toUtf8();
}

// The message goes in a pre block, so a multi-line storage error keeps its line breaks.
QByteArray unavailablePage(const QString &message)
{
    return page(QStringLiteral("Indisponível"),
                QStringLiteral("<h1>Situação indisponível</h1><pre class=\"erro\">%1</pre>"
                               "<p>Tente novamente em instantes.</p>")
                    .arg(escapeHtml(message)),
                true)
        .toUtf8();
}

// All four state counts start at zero, so every key is present even when no registration is in
// that state.
QByteArray overviewJson(const QVector<Registration> &rows, const QDateTime &now)
{
    QJsonArray list;
    QJsonObject counts{{QStringLiteral("em_dia"), 0},
                       {QStringLiteral("atrasada"), 0},
                       {QStringLiteral("com_falha"), 0},
                       {QStringLiteral("em_andamento"), 0}};
    qint64 pendingTotal = 0;
    for (const Registration &r : rows) {
        const QString state = stateKey(r.state());
        // The count key comes from stateKey, the same name written to the row's "estado" field, so
        // both always agree.
        counts[state] = counts[state].toInt() + 1;
        pendingTotal += r.pending();
        QJsonObject o{{QStringLiteral("idupd"), r.id},
                      {QStringLiteral("clicod"), r.customerCode},
                      {QStringLiteral("cliente"), r.customer},
                      {QStringLiteral("apelido"), r.alias},
                      {QStringLiteral("idsis"), r.systemId},
                      {QStringLiteral("sistema"), r.system},
                      {QStringLiteral("linha"), r.line},
                      {QStringLiteral("ultimaLinhaScript"), r.scriptLast},
                      {QStringLiteral("pendentes"), r.pending()},
                      {QStringLiteral("estado"), state}};
        // A registration that has never run gets a JSON null in "ultimaExecucao".
        QJsonValue last;
        if (r.lastRun) {
            const Run &run = *r.lastRun;
            QJsonObject lr{{QStringLiteral("idlog"), run.id},
                           {QStringLiteral("inicio"), run.started.toString(Qt::ISODate)},
                           {QStringLiteral("resultado"), resultKey(run)}};
            // The end time, line numbers and error are written as null when absent, and the error
            // is written only for a failed run.
            lr[QStringLiteral("fim")] =
                run.ended.isValid() ? QJsonValue(run.ended.toString(Qt::ISODate)) : QJsonValue();
            lr[QStringLiteral("primeiraLinha")] =
                run.firstLine ? QJsonValue(*run.firstLine) : QJsonValue();
            lr[QStringLiteral("ultimaLinha")] =
                run.lastLine ? QJsonValue(*run.lastLine) : QJsonValue();
            lr[QStringLiteral("erro")] = run.failed() ? QJsonValue(run.error) : QJsonValue();
            last = lr;
        }
        o[QStringLiteral("ultimaExecucao")] = last;
        list.append(o);
    }
    const QJsonObject doc{{QStringLiteral("geradoEm"), now.toString(Qt::ISODate)},
                          {QStringLiteral("registros"), list},
                          {QStringLiteral("estados"), counts},
                          {QStringLiteral("linhasPendentes"), pendingTotal}};
    // Compact output: the JSON is for programs, not for reading.
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// Each registration is counted under its state; the array is indexed by State's underlying value,
// so it relies on the four states being numbered 0 to 3.
QByteArray metricsText(const QVector<Registration> &rows, const RunTotals &runs)
{
    qint64 byState[4] = {0, 0, 0, 0};
    qint64 pendingTotal = 0;
    for (const Registration &r : rows) {
        ++byState[static_cast<int>(r.state())];
        pendingTotal += r.pending();
    }
    QByteArray out;
    out += "# HELP korvane_registrations Registros de atualização por estado.\n"
           "# TYPE korvane_registrations gauge\n";
    // Every state is written, including those with a count of 0, so each series always exists in
    // the output.
    for (State s : {State::UpToDate, State::Behind, State::Failed, State::Running})
        out += "korvane_registrations{state=\"" + stateKey(s).toLatin1() + "\"} " +
               QByteArray::number(byState[static_cast<int>(s)]) + '\n';
    out += "# HELP korvane_pending_lines Linhas de script pendentes, somadas em todos os "
           "registros.\n# TYPE korvane_pending_lines gauge\nkorvane_pending_lines " +
           QByteArray::number(pendingTotal) + '\n';
    // The run totals come from the caller's RunTotals, not from the registrations; runs still in
    // progress are not included.
    out += "# HELP korvane_runs_total Execuções de atualização terminadas, por resultado.\n"
           "# TYPE korvane_runs_total counter\n"
           "korvane_runs_total{result=\"sucesso\"} " +
           QByteArray::number(runs.succeeded) + '\n' + "korvane_runs_total{result=\"falha\"} " +
           QByteArray::number(runs.failed) + '\n';
    // A run counts as in progress while it is its registration's last: an older run that never
    // ended was interrupted, and is not running any more.
    out += "# HELP korvane_runs_in_progress Registros cuja última execução não terminou.\n"
           "# TYPE korvane_runs_in_progress gauge\nkorvane_runs_in_progress " +
           QByteArray::number(byState[static_cast<int>(State::Running)]) + '\n';
    return out;
}

} // namespace updateserver::status
