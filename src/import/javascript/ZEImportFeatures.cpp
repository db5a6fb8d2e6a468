// The import's script steps: the e-invoice read of a PDF or XML and the field extraction of the stored PDF.
#include "import/ZEImportOperation.h"

#include "import/ZEImportFiles.h"
#include "import/javascript/JavascriptDocApply.h"
#include "import/javascript/JavascriptScripts.h"

#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

void ZEImportOperation::readEInvoice(bool isPdf)
{
    if (qmParseEInvoice(m_data, isPdf, m_doc, !m_needsValuesFromFeatures))
        m_eInvoiceRead = true;
}

void ZEImportOperation::applyFeatures()
{
    if (!m_doc || !qmLooksLikePDF(m_data))
        return;
    QVariantMap config;
    bool ocr = false;
    m_privateMOC->performAndWait([&] {
        config = qmFeaturesConfig(SettingsSchema::qmSingleton(m_privateMOC.get()), m_doc->defaultCurrencyCode());
        ocr = m_doc->boolValue(QStringLiteral("ocr"));
    });
    std::optional<QVariantMap> features = qmParseFeaturesForImport(m_data, config);
    stopTest();
    if (!features)
        return;
    const QString text = features->value(QStringLiteral("text")).toString();
    if (text.trimmed().size() < 9)
        return;
    // The script says nothing about recognition: the flag the content step set stays.
    if (!features->contains(QStringLiteral("ocr")))
        features->insert(QStringLiteral("ocr"), ocr);
    // After an e-invoice was read its date, amounts and currency stand; the text pass adds only the text.
    const bool skipValues = !m_needsValuesFromFeatures || m_eInvoiceRead;
    m_privateMOC->performAndWait([&] { qmApplyFoundFeatures(*features, m_doc, skipValues); });
}
