#include "uikit/ZETokenTransformers.h"

namespace
{

std::optional<ZETemplate> templateOf(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return qmBelvoraDataUnserialize(value.toString());
}

} // namespace

QVariant QmTemplateTokenTransformer::transformedValue(const QVariant &value) const
{
    const std::optional<ZETemplate> templ = templateOf(value);
    return templ ? QVariant::fromValue(*templ) : QVariant();
}

QVariant QmTemplateTokenTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (value.metaType() != QMetaType::fromType<ZETemplate>())
        return QString(QLatin1String(""));
    return qmBelvoraDataSerialize(value.value<ZETemplate>());
}

QVariant ZETokenTransformer::transformedValue(const QVariant &value) const
{
    const std::optional<ZETemplate> templ = templateOf(value);
    if (!templ)
        return QVariant();
    QString preview(QLatin1String(""));
    for (const ZETemplateElement &element : *templ) {
        if (const QString *text = std::get_if<QString>(&element))
            preview += *text;
        else if (const ZETokenPtr &token = std::get<ZETokenPtr>(element))
            preview += token->sampleString();
    }
    return preview;
}

QVariant ZETokenTransformer::reverseTransformedValue(const QVariant &value) const
{
    return value.isValid() ? QVariant(value.toString()) : QVariant();
}

QVariant ZETokenFilePathTransformer::transformedValue(const QVariant &value) const
{
    if (!templateOf(value))
        return QVariant();
    const QString path = ZEToken::previewFilePath(value.toString());
    return path.isEmpty() ? QVariant() : QVariant(path);
}

void qmRegisterTokenTransformers()
{
    qRegisterMetaType<ZETokenPtr>();
    qRegisterMetaType<ZETemplate>();
    for (const auto &t : std::initializer_list<std::shared_ptr<const ZEValueTransformer>> {
             std::make_shared<QmTemplateTokenTransformer>(), std::make_shared<ZETokenTransformer>(),
             std::make_shared<ZETokenFilePathTransformer>() })
        ZEValueTransformer::setValueTransformer(t, t->name());
}
