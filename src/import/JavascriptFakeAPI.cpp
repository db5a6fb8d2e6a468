#include "import/JavascriptFakeAPI.h"

#include "foundation/Decimal.h"
#include "foundation/QmLogger.h"
#include "import/javascript/JavascriptScripts.h"
#include "library/QmSampleData.h"
#include "platform/jsengine/JavascriptApi.h"

#include <QSet>

#include <cmath>

namespace
{

// Amounts travel as text from the script; everything else numeric is a whole number.
QVariant normalized(const QVariant &value, bool amount)
{
    static const QSet<QString> amounts{QStringLiteral("gross"), QStringLiteral("tax"), QStringLiteral("amount"), QStringLiteral("net")};
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), normalized(it.value(), amounts.contains(it.key()) || it.key() == QLatin1String("taxDetails")));
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : value.toList())
            out << normalized(item, false);
        return out;
    }
    case QMetaType::QString:
        if (amount) {
            const Decimal d = Decimal::fromString(value.toString());
            if (!d.isNaN())
                return QVariant::fromValue(d);
        }
        return value;
    case QMetaType::Int:
        return qint64(value.toInt());
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return qint64(d);
        return value;
    }
    default:
        return value;
    }
}

} // namespace

std::optional<QVariantMap> qmCreateFakeContent(qint64 count, const QString &language, const QVariantList &taxRates,
                                               const QString &currency)
{
    JavascriptApi api(QStringLiteral("dump03"), QStringLiteral("js-fake"));
    const std::optional<QVariantMap> answer
        = api.call(QStringLiteral("hostSyncCreateFakeContent"), {count, language, taxRates, currency});
    if (!answer) {
        qmLog().warning(QStringLiteral("#import the sample-content script gave no answer"));
        return std::nullopt;
    }
    QVariantMap out;
    for (auto it = answer->begin(); it != answer->end(); ++it)
        out.insert(it.key(), normalized(it.value(), false));
    return out;
}

std::optional<QByteArray> qmPdfFromJson(const QVariantMap &entry)
{
    JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
    const std::optional<QVariantMap> answer
        = api.callBlockingReturningObject(QStringLiteral("hostAsyncPdfFromJson"), {entry, qmEInvoiceLanguage()});
    if (!answer || answer->value(QStringLiteral("pdfData")).typeId() != QMetaType::QString)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        answer->value(QStringLiteral("pdfData")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !decoded.decoded.startsWith("%PDF-"))
        return std::nullopt;
    return decoded.decoded;
}

void qmInstallSampleDataScripts()
{
    qmSetFakeContentProvider(qmCreateFakeContent);
    qmSetFakePdfRenderer(qmPdfFromJson);
}
