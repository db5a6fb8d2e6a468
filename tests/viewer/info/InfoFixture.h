/*
 * Adds a shared settings record and document helpers to the database fixture. Base setup has to
 * run first, because the settings lookup and the helpers work through its moc.
 */
#pragma once

#include "DatabaseFixture.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"

// A library database with its shared settings record, for the info sidebar's panels.
class InfoFixture : public DatabaseFixture
{
protected:
    static Decimal dec(const char *text) { return Decimal::fromString(QString::fromLatin1(text)); }

    void SetUp() override
    {
        DatabaseFixture::SetUp();
        settings = SettingsSchema::qmSingleton(moc);
        ASSERT_NE(settings, nullptr);
    }
    DocumentSchema *newDoc(const QString &title = QStringLiteral("Receipt"))
    {
        auto *d = DocumentSchema::qmNewDocument(moc);
        d->setTitle(title);
        return d;
    }
    // The assertion returns only from this helper, so after a failed save the calling test is
    // marked failed but carries on.
    void save() { ASSERT_TRUE(moc->qmSaveAndHandleError()); }
    void setRevisionSafe(bool on)
    {
        settings->setValue(QStringLiteral("sRevisionSafetyMode"), on ? 1 : 0);
        save();
    }
    DocumentSchema *lockedDoc()
    {
        // Locking takes two things: the document's own confirmed flag and the library-wide
        // setting. Switching the setting also saves the document's pending changes.
        DocumentSchema *d = newDoc();
        d->setValue(QStringLiteral("confirmed"), true);
        setRevisionSafe(true);
        return d;
    }
    void setShowAll(bool on)
    {
        for (const char *key : { "sShowReference", "sShowTitle", "sShowTax", "sShowContact", "sShowCategory",
                 "sShowTag", "sShowNotes", "sShowPayment", "sShowBank", "sShowID" })
            settings->setValue(QString::fromLatin1(key), on);
        save();
    }

    SettingsSchema *settings = nullptr;
};
