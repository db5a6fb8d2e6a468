/*
 * Gives model tests new documents in the fixture's context, reporting a null one, and exact
 * decimals from text.
 */
#pragma once

#include "DatabaseFixture.h"
#include "model/DocumentSchema.h"

class ModelFixture : public DatabaseFixture
{
protected:
    DocumentSchema *newDocument()
    {
        auto *doc = DocumentSchema::qmNewDocument(moc);
        EXPECT_NE(doc, nullptr);
        return doc;
    }
    static Decimal dec(const char *text) { return Decimal::fromString(QString::fromLatin1(text)); }
};
