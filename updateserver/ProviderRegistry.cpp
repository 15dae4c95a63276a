/*
 * Gives Provider its default refusals for execute and apply, and keeps providers in a two-level
 * hash keyed by upper-cased class name and then upper-cased provider name, so every lookup ignores
 * case. find raises kv::Error naming whichever level is missing, the class or the provider, while
 * contains answers the same question without raising.
 */
#include "updateserver/ProviderRegistry.h"

namespace updateserver {

QCborValue Provider::execute(RequestContext &, const wire::ExecuteRequest &request) const
{
    throw kv::Error(QStringLiteral("O provedor %1.%2 não executa comandos")
                        .arg(request.className, request.provider));
}

QCborValue Provider::apply(RequestContext &, const wire::ApplyRequest &request) const
{
    throw kv::Error(QStringLiteral("O provedor %1.%2 não aceita alterações")
                        .arg(request.className, request.provider));
}

void ProviderRegistry::add(const QString &className, const QString &providerName,
                           std::shared_ptr<const Provider> provider)
{
    m_classes[className.toUpper()].insert(providerName.toUpper(), std::move(provider));
}

const Provider &ProviderRegistry::find(const QString &className, const QString &providerName) const
{
    const auto cls = m_classes.constFind(className.toUpper());
    if (cls == m_classes.cend())
        throw kv::Error(QStringLiteral("Classe de servidor desconhecida: %1").arg(className));
    const auto prov = cls->constFind(providerName.toUpper());
    // A provider added as a null pointer is reported unknown here, although contains still answers
    // true for it.
    if (prov == cls->cend() || !*prov)
        throw kv::Error(
            QStringLiteral("Provedor desconhecido: %1.%2").arg(className, providerName));
    return **prov;
}

bool ProviderRegistry::contains(const QString &className, const QString &providerName) const
{
    const auto cls = m_classes.constFind(className.toUpper());
    return cls != m_classes.cend() && cls->contains(providerName.toUpper());
}

} // namespace updateserver
