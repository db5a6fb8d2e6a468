#include "exchange/DocumentJSONReader.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "exchange/DocumentJSON.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmTextBounds.h"
#include "foundation/VelKit.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/TaxRate.h"
#include "pdf/SmartPDFDocument.h"
#include "storage/SyncStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <QVarLengthArray>

namespace K = DocumentJSONKey;

namespace
{

bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}
bool isFlag(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool;
}
bool isMap(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}
bool isList(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}
// A flag that is "on" unless it holds false.
bool unlessFalse(const QVariantMap &r, const QString &key)
{
    const QVariant v = r.value(key);
    return !(isFlag(v) && !v.toBool());
}
QStringList textList(const QVariant &v, bool *ok)
{
    *ok = false;
    if (!isList(v))
        return {};
    QStringList out;
    for (const QVariant &e : v.toList()) {
        if (!isText(e))
            return {};
        out.append(e.toString());
    }
    *ok = true;
    return out;
}

QmAmount decimal(const QVariant &v)
{
    if (!v.isValid() || qmJSONIsNull(v))
        return std::nullopt;
    const auto d = qmDecimalNumberFromAny(v);
    if (!d || d->isNaN())
        return std::nullopt;
    return d;
}

// The amount under `key`: none inside when absent or null (the amount is cleared); nothing at all
// when the value is no number ("12,5", an object), so the document keeps its amount instead of
// storing no value, which would be written to the log and sent to every device.
std::optional<QmAmount> amountOf(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || qmJSONIsNull(v))
        return QmAmount();
    if (const QmAmount d = decimal(v); d && v.typeId() != QMetaType::Bool)
        return d;
    qmLog().userWarn(
        QStringLiteral("#json Cannot read the amount %1 = %2 of a document record: kept as it was")
            .arg(key, qmJSONText(v)));
    return std::nullopt;
}

// --- where asset bytes may come from ----------------------------------------------------------

QString canonicalFolder(const QString &folder)
{
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? QString() : c + QLatin1Char('/');
}

// The canonical path lies in an "assets" folder of a library package (a folder with info.json).
bool isStoredAssetFile(const QString &canonical)
{
    QDir dir = QFileInfo(canonical).dir();
    for (int i = 0; i < 64 && !dir.isRoot(); ++i) {
        if (dir.dirName() == QLatin1String("assets")) {
            QDir package = dir;
            if (package.cdUp() && package.exists(QStringLiteral("info.json")))
                return true;
        }
        if (!dir.cdUp())
            break;
    }
    return false;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<QByteArray> readAllowedFile(
    const QString &path, const QVariantMap &object, const DocumentJSONReadOptions &options)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    // A stored file of a library is taken only when it is the plain file the record describes:
    // in an encrypted library it is ciphertext and never matches.
    if (isStoredAssetFile(canonical) && options.source != DocumentJSONSource::scripting) {
        const QVariant sha = object.value(K::sha1);
        const auto data = isText(sha) ? readFile(canonical) : std::nullopt;
        if (data && assetChecksumMatches(*data, sha.toString()))
            return data;
        qmLog().warning(
            QStringLiteral("#json refusing stored file %1: not the described plain file").arg(canonical));
        return std::nullopt;
    }
    switch (options.source) {
    case DocumentJSONSource::scripting:
        return readFile(canonical);
    case DocumentJSONSource::clipboard: {
        const QString folder = canonicalFolder(
            options.clipboardFolder.isEmpty() ? localTmpFolderUrl().toLocalFile() : options.clipboardFolder);
        if (!folder.isEmpty() && canonical.startsWith(folder))
            return readFile(canonical);
        break;
    }
    case DocumentJSONSource::jsonFile: {
        const QString folder = options.baseURL && options.baseURL->isLocalFile()
            ? canonicalFolder(QFileInfo(options.baseURL->toLocalFile()).absolutePath())
            : QString();
        if (!folder.isEmpty() && canonical.startsWith(folder))
            return readFile(canonical);
        break;
    }
    }
    qmLog().warning(QStringLiteral("#json refusing file outside the record's folder: %1").arg(canonical));
    return std::nullopt;
}

// Hosts that reach this machine or its network without a name: loopback, "any", and numeric forms
// that some resolvers read as an IPv4 address (2130706433 is 127.0.0.1).
bool isLocalHost(const QString &hostText)
{
    QString host = hostText.toLower();
    while (host.endsWith(QLatin1Char('.'))) // "localhost." is the same name
        host.chop(1);
    if (host.isEmpty() || host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    if (host.startsWith(QLatin1String("127.")) || host == QLatin1String("0.0.0.0")
        || host == QLatin1String("::") || host == QLatin1String("::1")
        || host.startsWith(QLatin1String("::ffff:")) || host.startsWith(QLatin1String("0x"))
        || host.startsWith(QLatin1String("fe80:")) || host.startsWith(QLatin1String("169.254.")))
        return true;
    bool numeric = false;
    host.toULongLong(&numeric);
    return numeric;
}

std::optional<QByteArray> readURL(
    const QString &text, const QVariantMap &object, const DocumentJSONReadOptions &options)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return readAllowedFile(url.toLocalFile(), object, options);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (options.source == DocumentJSONSource::clipboard)
        return std::nullopt;
    if (isLocalHost(url.host())) {
        // Our own server's file links are answered from the library, without a request.
        const QString prefix = QStringLiteral("/asset/");
        if (options.ownServerPort > 0 && url.port() == options.ownServerPort && options.ownServerAsset
            && url.path().startsWith(prefix)) {
            const bool original
                = QUrlQuery(url).queryItemValue(QStringLiteral("original")) == QLatin1String("true");
            return options.ownServerAsset(url.path().mid(prefix.size()), original);
        }
        qmLog().warning(
            QStringLiteral("#json refusing local address %1").arg(url.toDisplayString(QUrl::RemoveQuery)));
        return std::nullopt;
    }
    if (!options.download)
        return std::nullopt;
    auto data = options.download(url);
    if (data && data->isEmpty())
        return std::nullopt;
    return data;
}

// --- records -------------------------------------------------------------------------------------

template <class T>
void applyRelation(DocumentSchema &doc, const QVariant &value, const QString &attribute,
    const std::function<void(const QString &)> &assignTitle)
{
    QString id, title;
    if (isMap(value)) {
        const QVariantMap m = value.toMap();
        if (isText(m.value(K::id)))
            id = m.value(K::id).toString();
        if (isText(m.value(K::title)))
            title = m.value(K::title).toString();
    } else if (isText(value)) {
        title = value.toString();
    } else {
        return;
    }
    if (!id.isEmpty() && qmGetRecord<T>(doc.context(), id)) {
        doc.setValue(attribute, id);
        return;
    }
    if (!title.isNull())
        assignTitle(qmOutsideText(title, QmTextBounds::name));
}

void applyTaxDetails(DocumentSchema &doc, const QVariantList &list)
{
    bool allMaps = true, allLists = true;
    for (const QVariant &e : list) {
        allMaps = allMaps && isMap(e);
        allLists = allLists && isList(e);
    }
    if (!allMaps && !allLists)
        return; // a mixed list (or other values) leaves the details as they are
    // Read every entry first. An entry without rate or amount is skipped; one whose rate or amount
    // is there but no number ("19,0", "12,5") leaves all details as they were.
    const auto absent = [](const QVariant &v) { return !v.isValid() || qmJSONIsNull(v); };
    QList<std::pair<Decimal, Decimal>> details;
    for (const QVariant &e : list) {
        QVariant rateValue, amountValue;
        if (allMaps) {
            rateValue = e.toMap().value(K::percent);
            amountValue = e.toMap().value(K::value);
        } else {
            const QVariantList pair = e.toList();
            rateValue = pair.value(0);
            amountValue = pair.value(1);
        }
        const QmAmount rate = decimal(rateValue);
        const QmAmount amount = qmTwoDigits(decimal(amountValue));
        if (!rate || !amount) {
            qmLog().warning((rate ? QStringLiteral("Invalid tax detail value: ")
                                  : QStringLiteral("Invalid tax detail percent: "))
                + qmJSONText(e));
            if ((!rate && !absent(rateValue)) || (!amount && !absent(amountValue))) {
                qmLog().userWarn(QStringLiteral(
                    "#json Cannot read the tax details %1 of a document record: kept as they were")
                                     .arg(qmJSONText(list)));
                return;
            }
            continue;
        }
        details.append({ *rate, *amount });
    }
    // The details replace the document's in one change; a later entry of the same rate wins.
    QMap<QString, Decimal> byRate;
    for (const auto &[rate, amount] : details)
        byRate.insert(qmRateKey(rate), amount);
    doc.setQmTaxDetailsWithSum(byRate);
}

// A record's members in one flat list: a record holds a few of the many keys asked for, and a
// look-up of an absent key is mostly answered by the keys' lengths alone.
class Members
{
public:
    // The map must stay unchanged while this is used.
    explicit Members(const QVariantMap &map)
    {
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            m_items.append({ &it.key(), &it.value() });
    }
    const QVariant *find(const QString &key) const
    {
        for (const auto &[k, v] : m_items)
            if (k->size() == key.size() && *k == key)
                return v;
        return nullptr;
    }
    QVariant value(const QString &key) const
    {
        const QVariant *v = find(key);
        return v ? *v : QVariant();
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }

private:
    QVarLengthArray<std::pair<const QString *, const QVariant *>, 24> m_items;
};

} // namespace

std::optional<DocumentJSONAssetData> qmDocumentJSONAssetData(
    const QVariantMap &object, const DocumentJSONReadOptions &options)
{
    DocumentJSONAssetData out;
    out.name = isText(object.value(K::name)) ? object.value(K::name).toString() : QStringLiteral("unnamed");
    if (isText(object.value(K::mime)))
        out.mimeType = object.value(K::mime).toString();
    else if (isText(object.value(K::uti)))
        out.mimeType = vel::mimeForUTI(object.value(K::uti).toString());

    const auto found = [&](const std::optional<QByteArray> &data) {
        if (!data || data->isEmpty())
            return false;
        out.data = *data;
        return true;
    };
    const QVariant data = object.value(K::data);
    if (data.typeId() == QMetaType::QByteArray && found(data.toByteArray()))
        return out;
    if (isText(data)) {
        // Our writers give URL-safe Base64; others the standard alphabet, maybe with line breaks.
        const QByteArray text = data.toString().toLatin1();
        bool ok = false;
        const QByteArray strict = qmBase64URLDecode(text, &ok);
        if (found(ok ? strict : QByteArray::fromBase64(text)))
            return out;
    }
    const QVariant fileurl = object.value(K::fileurl);
    if (isText(fileurl)) {
        const QUrl url(fileurl.toString());
        if (url.isLocalFile() && found(readAllowedFile(url.toLocalFile(), object, options)))
            return out;
    }
    const QVariant path = object.value(K::path);
    if (isText(path) && !path.toString().isEmpty()) {
        const QString p = path.toString();
        if (QDir::isAbsolutePath(p) && found(readAllowedFile(p, object, options)))
            return out;
        if (options.baseURL && options.baseURL->isLocalFile()) {
            const QString folder = QFileInfo(options.baseURL->toLocalFile()).absolutePath();
            if (found(readAllowedFile(QDir(folder).filePath(p), object, options)))
                return out;
        }
    }
    const QVariant url = object.value(K::url);
    if (isText(url) && found(readURL(url.toString(), object, options)))
        return out;
    qmLog().warning(QStringLiteral("No asset data found for %1 in %2").arg(out.name, qmJSONText(object)));
    return std::nullopt;
}

void qmApplyDocumentJSON(
    DocumentSchema &doc, const QVariantMap &record, const DocumentJSONReadOptions &options)
{
    QVariantMap r = record;
    const bool duplicate = options.isDuplicate;
    if (duplicate) {
        const QVariant skip = record.value(K::onDuplicateSkip);
        if (isFlag(skip) && skip.toBool())
            return;
        if (unlessFalse(record, K::onDuplicateUnarchive) && doc.qmIsArchived()) {
            if (doc.qmIsDeleted())
                doc.setQmIsDeleted(false);
            doc.setQmIsArchived(false);
            doc.setValue(QStringLiteral("statusCode"), kDocumentDuplicateStatusCode);
        }
        if (unlessFalse(record, K::onDuplicateFlag))
            doc.setValue(QStringLiteral("statusCode"), kDocumentDuplicateStatusCode);
        bool ok = false;
        const QStringList include = textList(record.value(K::onDuplicateIncludeKeys), &ok);
        if (ok)
            for (auto it = record.cbegin(); it != record.cend(); ++it)
                if (!include.contains(it.key()))
                    r.remove(it.key());
        const QStringList exclude = textList(r.value(K::onDuplicateExcludeKeys), &ok);
        if (ok)
            for (const QString &key : exclude)
                r.remove(key);
    }

    const Members m(r);
    const auto setText = [&](const QString &key, const QString &attribute, qsizetype bound,
                             QmTextLines lines = QmTextLines::one) {
        const QVariant *v = m.find(key);
        if (!v || !isText(*v))
            return;
        const QString &text = *static_cast<const QString *>(v->constData());
        doc.setValue(attribute, bound > 0 ? qmOutsideText(text, bound, lines) : text);
    };
    setText(K::title, QStringLiteral("title"), QmTextBounds::title);
    setText(K::via, QStringLiteral("via"), QmTextBounds::name);
    setText(K::notes, QStringLiteral("notes"), QmTextBounds::notes, QmTextLines::several);
    setText(K::text, QStringLiteral("content"), 0);
    setText(K::reference, QStringLiteral("name"), QmTextBounds::name);

    if (const QVariant *v = m.find(K::date))
        if (const QDate day = dayFromJSONValue(*v); day.isValid())
            doc.setDayDate(day);
    if (const QDateTime d = dateFromJSONValue(m.value(K::datePayment)); d.isValid())
        doc.setValue(QStringLiteral("paymentDate"), d);
    if (!duplicate)
        if (const QDateTime d = dateFromJSONValue(m.value(K::dateAdded)); d.isValid())
            doc.setValue(QStringLiteral("dateCreated"), d);

    if (isFlag(m.value(K::isConfirmed)))
        doc.setValue(QStringLiteral("confirmed"), m.value(K::isConfirmed).toBool());
    if (isFlag(m.value(K::isMarked)))
        doc.setValue(QStringLiteral("star"), m.value(K::isMarked).toBool());
    if (isFlag(m.value(K::isCredit))) {
        doc.setValue(QStringLiteral("credit"), m.value(K::isCredit).toBool());
        doc.setValue(QStringLiteral("doctype"), QVariant());
    }
    setText(K::doctype, QStringLiteral("doctype"), QmTextBounds::name);

    if (const QVariant original = m.value(K::amountsOriginal); isMap(original)) {
        const QVariantMap a = original.toMap();
        if (const QVariant currency = a.value(K::currency); isText(currency))
            doc.setValue(QStringLiteral("currencyCode"), currency);
        if (const auto gross = amountOf(a, K::gross))
            doc.setGross(qmTwoDigits(*gross));
        if (const QVariant details = a.value(K::taxDetails); isList(details))
            applyTaxDetails(doc, details.toList());
        if (a.contains(K::tax))
            if (const auto tax = amountOf(a, K::tax))
                doc.setTax(qmTwoDigits(*tax));
    }
    if (isMap(m.value(K::amounts))) {
        const QVariantMap a = m.value(K::amounts).toMap();
        if (const auto rate = amountOf(a, K::exchangeRate))
            doc.setAmountValue(QStringLiteral("exchangeRate"), *rate);
        if (!doc.qmIsDefaultCurrency())
            if (const auto gross = amountOf(a, K::gross); gross && *gross)
                doc.setAmountValue(QStringLiteral("amount"), qmTwoDigits(**gross));
    }

    if (isList(m.value(K::tags))) {
        QStringList titles;
        for (const QVariant &e : m.value(K::tags).toList()) {
            if (isMap(e) && isText(e.toMap().value(K::title)))
                titles.append(qmOutsideText(e.toMap().value(K::title).toString(), QmTextBounds::name));
            else if (isText(e))
                titles.append(qmOutsideText(e.toString(), QmTextBounds::name));
        }
        doc.qmSetTags(titles);
    }
    if (m.contains(K::category))
        applyRelation<CategorySchema>(doc, m.value(K::category), QStringLiteral("category"),
            [&doc](const QString &title) { doc.qmAssignCategory(title); });
    const QVariant contact = m.contains(K::contact) ? m.value(K::contact) : m.value(K::provider);
    if (contact.isValid())
        applyRelation<ContactSchema>(doc, contact, QStringLiteral("contact"),
            [&doc](const QString &title) { doc.qmAssignContactWithTitle(title); });

    if (isText(m.value(K::iban))) {
        const QString iban = m.value(K::iban).toString();
        if (!iban.isEmpty() && !iban.contains(QLatin1Char('@')))
            doc.setValue(QStringLiteral("iban"), iban);
    }

    if (isMap(m.value(K::asset))) {
        if (const auto asset = qmDocumentJSONAssetData(m.value(K::asset).toMap(), options)) {
            try {
                qmSetAsset(doc, asset->data, asset->name, asset->mimeType);
                if (doc.content().isEmpty()) {
                    const auto pdf = SmartPDFDocument::fromData(asset->data);
                    doc.setValue(QStringLiteral("content"), pdf ? pdf->string() : QString(QLatin1String("")));
                }
            } catch (const std::exception &e) {
                qmLog().userWarn(
                    QStringLiteral("Error setting asset from JSON: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    if (isMap(m.value(K::assetOriginal))) {
        if (const auto asset = qmDocumentJSONAssetData(m.value(K::assetOriginal).toMap(), options)) {
            try {
                qmSetAssetOriginal(doc, asset->data, asset->name, asset->mimeType);
            } catch (const std::exception &e) {
                qmLog().userWarn(
                    QStringLiteral("Error setting original asset from JSON: ") + QString::fromUtf8(e.what()));
            }
        }
    }

    if (!duplicate && doc.busy())
        doc.setValue(QStringLiteral("busy"), false);
}
