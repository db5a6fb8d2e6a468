/*
 * Adds shorthand to the database fixture for the tree tests: the settings record, new documents
 * and saving, all on the same context moc.
 */
#pragma once

#include "DatabaseFixture.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"

class TreeFixture : public DatabaseFixture
{
protected:
    SettingsSchema *settings() { return SettingsSchema::qmSingleton(moc); }
    DocumentSchema *document(const QDate &day, bool busy = false, const QString &key = QStringLiteral("date"))
    {
        auto *doc = DocumentSchema::qmNewDocument(moc);
        EXPECT_NE(doc, nullptr);
        /* Noon keeps the document clear of midnight; an invalid day leaves it undated. */
        if (day.isValid())
            doc->setValue(key, QDateTime(day, QTime(12, 0)));
        doc->setValue(QStringLiteral("busy"), busy);
        return doc;
    }
    void save() { ASSERT_TRUE(moc->qmSaveAndHandleError()); }
};
