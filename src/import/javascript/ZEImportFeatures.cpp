// The import's script steps: the e-invoice read, the field extraction of the content (with the
// recognition of PDFs that carry next to no text), and what the found fields propose.
#include "import/ZEImportOperation.h"

#include "import/ZEImportFiles.h"
#include "import/javascript/JavascriptDocApply.h"
#include "import/javascript/JavascriptScripts.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "model/BaseSchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/ZEClassifier.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QFileInfo>

#include <mutex>

namespace {

std::mutex g_rateLock;
std::function<bool(DocumentSchema *)> g_rateFromCache;

// More than this many ASCII letters and a PDF has text of its own; anything less is a scan.
constexpr int kTextlessLetterLimit = 8;
// Less than this many characters of text say nothing worth keeping.
constexpr int kUsableTextLength = 9;

int asciiLetters(const QString &text, QString *letters)
{
    int count = 0;
    for (const QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            ++count;
            if (letters)
                letters->append(c);
        }
    return count;
}

// The one active contact whose attribute holds one of the values; none for no match or several.
ContactSchema *onlyContactWith(QmManagedObjectContext *moc, const QString &key, const QStringList &values)
{
    QVariantList list;
    for (const QString &v : values)
        list << v;
    const QmPredicate predicate = QmPredicate::andPredicate(
        {qmPredicateActive(), QmPredicate::comparison(key, QmPredicate::Operator::In, list)});
    const QList<ContactSchema *> contacts = qmFetchRecords<ContactSchema>(moc, predicate, {});
    return contacts.size() == 1 ? contacts.first() : nullptr;
}

} // namespace

QStringList qmFoundValues(const QVariantList &found, const QString &type)
{
    QStringList values;
    for (const QVariant &item : found) {
        if (item.typeId() != QMetaType::QVariantMap && item.typeId() != QMetaType::QVariantHash)
            continue;
        const QVariantMap map = item.toMap();
        const QVariant t = map.value(QStringLiteral("type"));
        const QVariant v = map.value(QStringLiteral("value"));
        if (t.typeId() != QMetaType::QString || t.toString() != type || v.typeId() != QMetaType::QString)
            continue;
        values.append(qmWithoutWhitespace(v.toString()).toUpper());
    }
    return values;
}

void qmSetExchangeRateFromCache(std::function<bool(DocumentSchema *)> update)
{
    std::lock_guard lock(g_rateLock);
    g_rateFromCache = std::move(update);
}

void ZEImportOperation::readEInvoice(bool isPdf)
{
    // A large file is looked at for embedded files by its structure, not searched byte by byte.
    if (isPdf && dataIsLargeCopy() && !qmFileMayHoldEmbeddedInvoice(largeDataPath()))
        return;
    if (qmParseEInvoice(m_data, isPdf, m_doc, !m_needsValuesFromFeatures))
        m_eInvoiceRead = true;
}

// An e-invoice is tagged, and earlier documents of its classifier key may name its contact.
void ZEImportOperation::markEInvoice()
{
    if (!m_doc)
        return;
    m_privateMOC->performAndWait([&] {
        m_doc->qmAddTags({QStringLiteral("e-invoice")});
        const QString uid = m_doc->qmSuggestContactByMetaData();
        if (!uid.isEmpty())
            m_doc->qmSetContact(uid, false, true);
    });
}

void ZEImportOperation::extractFeaturesAndText()
{
    const QString file = url.isEmpty() ? QStringLiteral("unknown") : QFileInfo(url.path()).fileName();
    const QString type = !importUTI.isEmpty() ? importUTI : !m_uti.isEmpty() ? m_uti : QStringLiteral("unknown");
    qmLog().info(QStringLiteral("#import Process ") + file + QStringLiteral(" with uti=") + type);
    stopTest();
    runFeatureExtraction();
    stopTest();
    // Images were recognised by their content step; HTML and XML keep their own types.
    if (!m_uti.isEmpty() && qmTypeConforms(m_uti, QStringLiteral("application/pdf")))
        handlePDFOCRIfNeeded();
}

void ZEImportOperation::runFeatureExtraction()
{
    if (m_features || m_data.isEmpty() || !qmLooksLikePDF(m_data))
        return;
    QVariantMap config;
    m_privateMOC->performAndWait([&] {
        config = qmFeaturesConfig(SettingsSchema::qmSingleton(m_privateMOC.get()),
            m_doc ? m_doc->defaultCurrencyCode() : QString(), m_doc && m_doc->value(QStringLiteral("ocr")).toBool());
    });
    m_features = dataIsLargeCopy() ? qmParseFeaturesForImportFile(largeDataPath(), config)
                                   : qmParseFeaturesForImport(m_data, config);
}

void ZEImportOperation::handlePDFOCRIfNeeded()
{
    const QVariant text = m_features ? m_features->value(QStringLiteral("text")) : QVariant();
    QString letters;
    const int count = asciiLetters(text.typeId() == QMetaType::QString ? text.toString() : QString(), &letters);
    qmLog().debug(QStringLiteral("Result: ") + letters);
    if (count > kTextlessLetterLimit)
        return;
    const QByteArray scanned = m_data;
    processImageContent();
    stopTest();
    if (qmSameBytes(m_data, scanned))
        return;
    // The first pass read the scan, which has next to no text: the searchable PDF is read again,
    // and what the first pass found stays only when the second finds nothing.
    std::optional<QVariantMap> first = std::move(m_features);
    m_features.reset();
    runFeatureExtraction();
    if (!m_features)
        m_features = std::move(first);
}

std::optional<QString> ZEImportOperation::contactUIDByIBAN(const QVariantList &found)
{
    const QStringList values = qmFoundValues(found, QStringLiteral("iban"));
    QmManagedObjectContext *moc = m_doc ? m_doc->context() : nullptr;
    if (values.isEmpty() || !moc)
        return std::nullopt;
    ContactSchema *contact = onlyContactWith(moc, QStringLiteral("iban"), values);
    if (!contact)
        return std::nullopt;
    m_doc->setValue(QStringLiteral("iban"), contact->value(QStringLiteral("iban")));
    return contact->uid();
}

std::optional<QString> ZEImportOperation::contactUIDByVATID(const QVariantList &found)
{
    const QStringList values = qmFoundValues(found, QStringLiteral("vatid"));
    QmManagedObjectContext *moc = m_doc ? m_doc->context() : nullptr;
    if (values.isEmpty() || !moc)
        return std::nullopt;
    ContactSchema *contact = onlyContactWith(moc, QStringLiteral("vatId"), values);
    return contact ? std::optional<QString>(contact->uid()) : std::nullopt;
}

void ZEImportOperation::applyFeatureProposals()
{
    if (!m_features || m_features->isEmpty() || !m_doc)
        return;
    const QVariant textValue = m_features->value(QStringLiteral("text"));
    if (textValue.typeId() != QMetaType::QString)
        return;
    const QString text = textValue.toString();
    if (text.trimmed().size() < kUsableTextLength)
        return;
    m_privateMOC->performAndWait([&] {
        m_doc->setValue(QStringLiteral("content"), text);
        m_doc->setValue(QStringLiteral("metaData"), ZEClassifier::classifierKey(text));
        if (!m_needsValuesFromFeatures)
            return; // an existing document takes the new text, nothing else
        QVariantMap features = *m_features;
        // The script says nothing about recognition: the flag the content step set stays.
        if (!features.contains(QStringLiteral("ocr")))
            features.insert(QStringLiteral("ocr"), m_doc->boolValue(QStringLiteral("ocr")));
        // After an e-invoice was read its date, amounts and currency stand; the text pass adds the text.
        qmApplyFoundFeatures(features, m_doc, m_eInvoiceRead);

        QmManagedObjectContext *moc = m_doc->context();
        // No stored value (or no store) allows the proposal.
        const QVariant allowed = moc ? qmSharedSetting(moc, QStringLiteral("sFeatureClassification")) : QVariant();
        if (moc && (!allowed.isValid() || allowed.toBool())) {
            std::optional<QString> uid;
            const QVariant found = features.value(QStringLiteral("found"));
            if (found.typeId() == QMetaType::QVariantList) {
                uid = contactUIDByIBAN(found.toList());
                if (!uid)
                    uid = contactUIDByVATID(found.toList());
            }
            if (!uid) {
                const QString byKey = m_doc->qmSuggestContactByMetaData();
                if (!byKey.isEmpty())
                    uid = byKey;
            }
            if (uid) {
                qmLog().debug(QStringLiteral("#import Proposed contact ") + *uid);
                m_doc->qmSetContact(*uid, false, true);
            }
        }
        std::function<bool(DocumentSchema *)> rate;
        {
            std::lock_guard lock(g_rateLock);
            rate = g_rateFromCache;
        }
        if (rate)
            rate(m_doc);
    });
}
