#pragma once

#include "platform/dataset/Provider.h"

#include <QHash>
#include <QStringList>

#include <functional>

// An in-process provider over one in-memory table whose first column is the key. It answers
// opens with its rows, applies deltas the way the Update Server does (a row is found by its
// original values, so a row changed meanwhile is refused; more refusals than maxErrors undo
// everything), can be told to refuse chosen keys, and records what it was asked.
class TableProvider : public ds::Provider
{
public:
    TableProvider(QVector<ds::FieldDef> fields, QVector<QVariantList> rows);

    QVector<ds::FieldDef> fields;
    QVector<QVariantList> rows;
    QHash<int, QString> refusals; // key -> the server's message
    QString openError;            // raised by the next opens when not empty
    // Rows an open returns; all when not set.
    std::function<bool(const QVariantList &row, const ds::Params &params)> where;

    int opens = 0;
    QString lastProviderName;
    QString lastCommand;
    ds::Params lastParams;
    QStringList executed;
    QVector<ds::Delta> deltas;

    QVariantList rowWithKey(int key) const;

    ds::DataPacket open(const QString &providerName, const ds::Params &params,
                        const QString &commandText) override;
    void execute(const QString &providerName, const ds::Params &params,
                 const QString &commandText) override;
    ds::ApplyResult apply(const QString &providerName, const ds::Params &params,
                          const QString &commandText, const ds::Delta &delta,
                          int maxErrors) override;
};
