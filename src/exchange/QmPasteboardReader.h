#pragma once

#include "library/PasteboardHelper.h"

#include <QList>
#include <QMimeData>
#include <QVariantList>

class QmPasteboardImport;

// Reads dropped or pasted data (one QMimeData) into a library as imports: the program's own
// records, GrandTotal and MoneyMoney data, inline PDF, PNG, JPEG, TIFF and mail bytes, file URLs
// and web links. Each text/uri-list URL is one item, the rest of the data one more.
//
// Order: the own records (generation 3) come first, before any file URL, so documents dragged back
// onto their own library import nothing (answer true) and a paste into another library carries
// every field (the files come along through the records, from our temporary copies). Then per
// item: an existing file, GrandTotal and MoneyMoney data (end the read: collected URLs are
// dropped), inline data (imported at once, always as new documents), any other file URL, a link
// from a browser, a web URL; anything else is logged as unsupported. Collected URLs go at the end,
// without repeats, to the import (with an existing document uid only the first, into that
// document). Answers true when something was handed over. Without an import the read answers
// false ("#paste No import module available").
//
// Thread: GUI thread.
class QmPasteboardReader : public PasteboardHelper
{
public:
    QStringList readableTypes() const override;
    bool containsSupportedType(const QMimeData *data) const override;
    bool read(const QMimeData *data, ZEBelvoraLibrary *library, const QString &existingObjectUID) override;

    // The MIME types drop targets register for, in this order.
    static QStringList supportedMimeTypes();
};

// Installs QmPasteboardReader as the shared reader.
void qmInstallPasteboardReader();

// MoneyMoney transactions (the "transactions" list of its clipboard data) as document JSON
// records handed to the import with via "moneymoney": purpose as title, booking and value date,
// the amount's absolute value as exact gross (its sign gives "isCredit"), the counterparty as
// contact, the last level of the backslash-separated category, the tag "MoneyMoney". Transactions
// without a numeric amount are skipped.
QVariantList qmMoneyMoneyRecords(const QVariantList &transactions);
void importMoneyMoneyTransactions(const QVariantList &transactions, QmPasteboardImport &import);
