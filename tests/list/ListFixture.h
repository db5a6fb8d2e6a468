#pragma once

#include "DatabaseFixture.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/TagSchema.h"

#include <QSet>

// A small library: documents with texts, amounts, contacts, categories and tags, each named by a
// short key in its title so that a test can name the documents it expects.
class ListFixture : public DatabaseFixture
{
protected:
    static Decimal dec(const char *text) { return Decimal::fromString(QString::fromLatin1(text)); }

    DocumentSchema *doc(const QString &title, const char *gross = nullptr, bool credit = false)
    {
        auto *d = DocumentSchema::qmNewDocument(moc);
        EXPECT_NE(d, nullptr);
        d->setValue(QStringLiteral("title"), title);
        if (gross)
            d->setGross(dec(gross));
        d->setValue(QStringLiteral("credit"), credit);
        return d;
    }
    BaseSchema *record(const QString &entity, const QString &title)
    {
        return BaseSchema::qmCreateRecord(moc, entity, {}, title);
    }
    void save() { ASSERT_TRUE(moc->qmSaveAndHandleError()); }

    // Titles of the documents the predicate selects, through SQL and in memory; both must agree.
    QSet<QString> titlesBoth(const QmPredicate &p)
    {
        const QmPredicate where = p && QmKey("deleted_").isNotTrue();
        QSet<QString> sql, memory;
        QString error;
        for (QmManagedObject *o : moc->fetch(QmFetchRequest(DocumentSchema::kEntity, where), &error))
            sql << o->stringValue(QStringLiteral("title"));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        for (QmManagedObject *o : moc->fetch(QmFetchRequest(DocumentSchema::kEntity, QmKey("deleted_").isNotTrue())))
            if (where.evaluate(o))
                memory << o->stringValue(QStringLiteral("title"));
        EXPECT_EQ(sql, memory) << p.description().toStdString();
        return sql;
    }
};
