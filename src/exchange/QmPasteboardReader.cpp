#include "exchange/QmPasteboardReader.h"

#include "exchange/QmPasteboardImport.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmPropertyList.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/clipboard/QmPasteboardMimeData.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

namespace
{

const QString kPdf = QStringLiteral("application/pdf");
const QString kPng = QStringLiteral("image/png");
const QString kJpeg = QStringLiteral("image/jpeg");
const QString kTiff = QStringLiteral("image/tiff");
const QString kMail = QStringLiteral("message/rfc822");
const QString kMozUrl = QStringLiteral("text/x-moz-url");
const QString kNetscapeUrl = QStringLiteral("_NETSCAPE_URL");
const QString kPlainText = QStringLiteral("text/plain");

QmPasteboardImportFactory &factory()
{
    static QmPasteboardImportFactory f;
    return f;
}

bool isWebURL(const QUrl &url)
{
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The URLs of the file-list forms: text/uri-list, else the GNOME and KDE forms.
QList<QUrl> listedURLs(const QMimeData &data)
{
    const auto parse = [](const QByteArray &text) {
        QList<QUrl> urls;
        for (const QByteArray &line : text.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.isEmpty() || l.startsWith('#') || l == "copy" || l == "cut")
                continue;
            urls.append(QUrl::fromEncoded(l));
        }
        return urls;
    };
    if (data.hasFormat(QmPasteboardMimeData::kUriList))
        return parse(data.data(QmPasteboardMimeData::kUriList));
    if (data.hasFormat(QmPasteboardMimeData::kKdeUriList))
        return parse(data.data(QmPasteboardMimeData::kKdeUriList));
    if (data.hasFormat(QmPasteboardMimeData::kGnomeCopiedFiles))
        return parse(data.data(QmPasteboardMimeData::kGnomeCopiedFiles));
    return {};
}

bool isListFormat(const QString &type)
{
    return type == QmPasteboardMimeData::kUriList || type == QmPasteboardMimeData::kKdeUriList
        || type == QmPasteboardMimeData::kGnomeCopiedFiles;
}

// The link a browser drags: its first line, from the Mozilla form (UTF-16), the Netscape form or
// a plain text that is itself a web address.
std::optional<QUrl> browserLink(const QMimeData &data)
{
    QString text;
    if (data.hasFormat(kMozUrl)) {
        const QByteArray bytes = data.data(kMozUrl);
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    } else if (data.hasFormat(kNetscapeUrl)) {
        text = QString::fromUtf8(data.data(kNetscapeUrl));
    } else if (data.hasFormat(kPlainText)) {
        text = data.text();
    }
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!text.startsWith(QLatin1String("https://")) && !text.startsWith(QLatin1String("http://")))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    return isWebURL(url) ? std::optional<QUrl>(url) : std::nullopt;
}

QString urlKey(const QUrl &url)
{
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : url.toString(QUrl::FullyEncoded);
}

} // namespace

void qmSetPasteboardImportFactory(QmPasteboardImportFactory f)
{
    factory() = std::move(f);
}

const QmPasteboardImportFactory &qmPasteboardImportFactory()
{
    return factory();
}

QStringList QmPasteboardReader::supportedMimeTypes()
{
    return { QmMimeType::ownPasteboard3, QmMimeType::grandTotalRecords, QmMimeType::moneyMoneyRecords, kPdf,
        kPng, kJpeg, kTiff, QmPasteboardMimeData::kUriList, QmPasteboardMimeData::kGnomeCopiedFiles,
        QmPasteboardMimeData::kKdeUriList, kMozUrl, kNetscapeUrl, kMail };
}

QStringList QmPasteboardReader::readableTypes() const
{
    return supportedMimeTypes();
}

bool QmPasteboardReader::containsSupportedType(const QMimeData *data) const
{
    if (!data)
        return false;
    for (const QString &type : supportedMimeTypes())
        if (data->hasFormat(type))
            return true;
    // A web address copied as text (from a browser's address bar or a mail); other text is no document.
    return data->hasFormat(kPlainText) && browserLink(*data).has_value();
}

bool QmPasteboardReader::read(
    const QMimeData *data, ZEBelvoraLibrary *library, const QString &existingObjectUID)
{
    const QStringList types = data ? data->formats() : QStringList();
    qmLog().info(QStringLiteral("#paste Pasteboard: types=") + types.join(QStringLiteral(", ")));
    std::unique_ptr<QmPasteboardImport> import = library && factory() ? factory()(*library) : nullptr;
    if (!import) {
        qmLog().warning(QStringLiteral("#paste No import module available"));
        return false;
    }
    if (!data || types.isEmpty())
        return false;
    const bool withUid = !existingObjectUID.isEmpty();
    bool selectRecent = false;
    const auto finish = [&](bool result) {
        if (selectRecent)
            QTimer::singleShot(0, [] {
                QmNotificationCenter::defaultCenter().post(qm_shouldSelectTreeNode, nullptr,
                    { { QStringLiteral("node"), QStringLiteral("filter/recent") } });
            });
        return result;
    };

    // Own records before anything else: their files are our own temporary copies.
    if (data->hasFormat(QmMimeType::ownPasteboard3)) {
        const QVariant payload = qmJSONParse(data->data(QmMimeType::ownPasteboard3));
        if (payload.typeId() == QMetaType::QVariantMap) {
            qmLog().info(QStringLiteral("#paste from Belvora"));
            const QVariantMap map = payload.toMap();
            const QVariant id = map.value(QStringLiteral("id"));
            const QVariant items = map.value(QStringLiteral("items"));
            bool itemsAreMaps = items.typeId() == QMetaType::QVariantList;
            for (const QVariant &item : items.toList())
                itemsAreMaps = itemsAreMaps && item.typeId() == QMetaType::QVariantMap;
            if (id.typeId() == QMetaType::QString && itemsAreMaps && id.toString() != library->uid()) {
                // Asking for the file list makes the source write the copies the records name.
                (void)listedURLs(*data);
                for (const QVariant &item : items.toList())
                    import->importRecord(item.toMap(), std::nullopt, DocumentJSONSource::clipboard);
            }
            return finish(true);
        }
    }

    QList<QUrl> collected;
    bool handled = false;
    bool sawExistingFile = false;
    const auto collect = [&](const QUrl &url) {
        collected.append(url);
        handled = true;
    };

    for (const QUrl &url : listedURLs(*data)) {
        qmLog().info(QStringLiteral("#paste Pasteboard item: ") + QmPasteboardMimeData::kUriList);
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile())) {
            qmLog().info(QStringLiteral("#paste prefer fileUrl over inline data -> ") + url.toString());
            collect(url);
            sawExistingFile = true;
            if (!withUid)
                selectRecent = true;
            continue;
        }
        if (!withUid)
            selectRecent = true;
        if (url.isLocalFile()) {
            qmLog().info(QStringLiteral("#paste from fileUrl=") + url.toString());
            collect(url);
        } else if (isWebURL(url)) {
            qmLog().info(QStringLiteral("#paste from generic URL=") + url.toString());
            collect(url);
        } else {
            qmLog().warning(QStringLiteral("#paste Unsupported pasteboard type(s): ") + url.toString());
        }
    }

    QStringList rest;
    for (const QString &type : types)
        if (!isListFormat(type) && type != QmMimeType::ownPasteboard3)
            rest.append(type);
    if (!rest.isEmpty()) {
        qmLog().info(QStringLiteral("#paste Pasteboard item: ") + rest.join(QStringLiteral(", ")));
        if (!withUid)
            selectRecent = true;
        const auto inlineType = [&]() -> QString {
            for (const QString &type : { kPdf, kPng, kJpeg, kTiff, kMail })
                if (rest.contains(type))
                    return type;
            return {};
        }();
        if (rest.contains(QmMimeType::grandTotalRecords)) {
            qmLog().info(QStringLiteral("#paste from GrandTotal"));
            import->importGrandTotal(qmPropertyListParse(data->data(QmMimeType::grandTotalRecords)));
            return finish(true);
        }
        if (rest.contains(QmMimeType::moneyMoneyRecords)) {
            qmLog().info(QStringLiteral("#paste from MoneyMoney"));
            const QVariant plist = qmPropertyListParse(data->data(QmMimeType::moneyMoneyRecords));
            const QVariant transactions = plist.toMap().value(QStringLiteral("transactions"));
            bool ok = plist.typeId() == QMetaType::QVariantMap
                && transactions.typeId() == QMetaType::QVariantList;
            for (const QVariant &t : transactions.toList())
                ok = ok && t.typeId() == QMetaType::QVariantMap;
            if (ok)
                importMoneyMoneyTransactions(transactions.toList(), *import);
            else
                qmLog().warning(
                    QStringLiteral("#paste Unexpected MoneyMoney pasteboard format: ") + qmJSONText(plist));
            return finish(true);
        }
        if (!inlineType.isEmpty()) {
            // The bytes of a file listed beside them are the same document: the file wins.
            if (sawExistingFile) {
                qmLog().info(QStringLiteral("#paste prefer fileUrl over inline data: ") + inlineType);
            } else {
                qmLog().info(QStringLiteral("#paste from ") + inlineType);
                import->importData(data->data(inlineType), inlineType);
                handled = true;
            }
        } else if (const auto link = browserLink(*data)) {
            qmLog().info(QStringLiteral("#paste from browser URL=") + link->toString());
            collect(*link);
        } else if (collected.isEmpty()) {
            qmLog().warning(
                QStringLiteral("#paste Unsupported pasteboard type(s): ") + rest.join(QStringLiteral(", ")));
        }
    }

    if (!collected.isEmpty()) {
        QList<QUrl> unique;
        QSet<QString> seen;
        for (const QUrl &url : collected)
            if (!seen.contains(urlKey(url))) {
                seen.insert(urlKey(url));
                unique.append(
                    url.isLocalFile() ? QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile())) : url);
            }
        if (withUid)
            import->importURL(unique.front(), existingObjectUID);
        else
            import->importURLs(unique);
    }
    return finish(handled);
}

void qmInstallPasteboardReader()
{
    PasteboardHelper::setShared(std::make_shared<QmPasteboardReader>());
}

QVariantList qmMoneyMoneyRecords(const QVariantList &transactions)
{
    QVariantList records;
    for (const QVariant &entry : transactions) {
        const QVariantMap t = entry.toMap();
        const QVariant amountValue = t.value(QStringLiteral("amount"));
        // A number, never a text or a flag; read exactly (a double through its shortest text).
        const int typeId = amountValue.typeId();
        const bool numeric = typeId == QMetaType::Double || typeId == QMetaType::Float
            || typeId == QMetaType::LongLong || typeId == QMetaType::Int || typeId == QMetaType::UInt
            || typeId == QMetaType::ULongLong || amountValue.metaType() == QMetaType::fromType<Decimal>();
        const auto amount = numeric ? qmDecimalNumberFromAny(amountValue) : std::nullopt;
        if (!amount || amount->isNaN())
            continue;
        QVariantMap r;
        const QVariant id = t.value(QStringLiteral("id"));
        r.insert(QStringLiteral("id"),
            id.isValid() && !qmJSONIsNull(id) ? QStringLiteral("MoneyMoney-") + id.toString() : qmUUID());
        const auto pass = [&](const char *from, const char *to) {
            const QVariant v = t.value(QString::fromLatin1(from));
            if (v.isValid() && !qmJSONIsNull(v))
                r.insert(QString::fromLatin1(to), v);
        };
        pass("bookingDate", "date");
        pass("valueDate", "datePayment");
        pass("purpose", "title");
        pass("comment", "notes");
        pass("accountNumber", "iban");
        QVariantMap original { { QStringLiteral("gross"), amount->abs().toString() } };
        const QVariant currency = t.value(QStringLiteral("currency"));
        if (currency.isValid() && !qmJSONIsNull(currency))
            original.insert(QStringLiteral("currency"), currency);
        r.insert(QStringLiteral("amountsOriginal"), original);
        r.insert(QStringLiteral("isCredit"), amount->sign() > 0);
        r.insert(QStringLiteral("tags"), QVariantList { QStringLiteral("MoneyMoney") });
        if (t.value(QStringLiteral("name")).typeId() == QMetaType::QString)
            r.insert(QStringLiteral("contact"), t.value(QStringLiteral("name")));
        if (t.value(QStringLiteral("category")).typeId() == QMetaType::QString) {
            const QStringList levels
                = t.value(QStringLiteral("category")).toString().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            if (!levels.isEmpty())
                r.insert(QStringLiteral("category"), levels.last());
        }
        records.append(r);
    }
    return records;
}

void importMoneyMoneyTransactions(const QVariantList &transactions, QmPasteboardImport &import)
{
    for (const QVariant &record : qmMoneyMoneyRecords(transactions))
        import.importRecord(record.toMap(), QStringLiteral("moneymoney"), DocumentJSONSource::clipboard);
}
