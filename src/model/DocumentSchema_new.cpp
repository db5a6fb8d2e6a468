#include "model/DocumentSchema.h"

#include "model/SettingsSchema.h"
#include "foundation/ZEUndoManager.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QPointer>

#include <QRegularExpression>
#include <QTimeZone>

// New documents, duplicates and reference numbers.

DocumentSchema *DocumentSchema::qmNewDocument(QmManagedObjectContext *moc)
{
    const QString kind = qmSharedSetting(moc, QStringLiteral("sDefaultDoctype")).toString();
    const bool isCredit = kind == kIncomingReceipt;
    const QVariant type = kind == kDefaultDocumentType ? QVariant(kDefaultDocumentType) : QVariant();
    auto *doc = ::qmCreateRecord<DocumentSchema>(moc);
    if (!doc)
        return nullptr;
    doc->setValue(QStringLiteral("currencyCode"), doc->defaultCurrencyCode());
    doc->setValue(QStringLiteral("busy"), false);
    // awakeFromInsert made archived, star, credit, confirmed and ocr false and left doctype unset;
    // setting them so again changes nothing.
    if (isCredit)
        doc->setValue(QStringLiteral("credit"), true);
    if (type.isValid())
        doc->setValue(QStringLiteral("doctype"), type);
    return doc;
}

DocumentSchema *DocumentSchema::qmNewMenuDocument(QmManagedObjectContext *moc)
{
    DocumentSchema *document = qmNewDocument(moc);
    if (!document)
        return nullptr;
    const QDateTime now = QDateTime::currentDateTime();
    document->setVia(QStringLiteral("menu"));
    document->setValue(QStringLiteral("date"), now);
    document->setValue(QStringLiteral("importGroupDate"), now);
    document->setValue(QStringLiteral("busy"), false);
    return document;
}

DocumentSchema *DocumentSchema::qmDuplicate(QmManagedObjectContext *moc, const QString &via) const
{
    DocumentSchema *copy = qmNewDocument(moc);
    if (!copy || !entity())
        return copy;
    // The copy is a new record for sync: it takes none of the source's version, history or dates.
    static const QSet<QString> notCopied
        = { QStringLiteral("uid"), QStringLiteral("via"), QStringLiteral("syncTime_"),
              QStringLiteral("syncHistory_"), QStringLiteral("dateCreated"), QStringLiteral("dateUpdated"),
              QStringLiteral("busy"), QStringLiteral("deleted_"), QStringLiteral("archived") };
    for (const QmAttributeDescription &a : entity()->allAttributes())
        if (!notCopied.contains(a.name))
            copy->setValue(a.name, value(a.name));
    // A copy of a deleted document is a live document; otherwise it keeps the source's archive flag.
    copy->setValue(QStringLiteral("archived"), qmIsDeleted() ? false : qmIsArchived());
    copy->setValue(QStringLiteral("deleted_"), false);
    copy->setValue(QStringLiteral("busy"), false);
    copy->setValue(QStringLiteral("via"), textOrNone(via));
    return copy;
}

qint64 DocumentSchema::referenceNumber() const
{
    const QString n = name();
    if (n.isNull())
        return 0;
    static const QRegularExpression re(QStringLiteral("^(.*?)(0*)(\\d+)([^\\d]*)$"));
    const QRegularExpressionMatch match = re.match(n.trimmed());
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 number = match.captured(3).toLongLong(&ok);
    return ok ? number : 0;
}

QStringList DocumentSchema::qmInsertUndoably(QmManagedObjectContext *moc, const std::function<QStringList()> &make)
{
    ZEUndoManager *undo = moc ? moc->undoManager() : nullptr;
    if (undo)
        undo->disableUndoRegistration();
    QStringList uids;
    try {
        uids = make();
    } catch (...) {
        if (undo)
            undo->enableUndoRegistration();
        throw;
    }
    if (!undo)
        return uids;
    undo->enableUndoRegistration();
    QStringList made = uids;
    made.removeAll(QString());
    if (made.isEmpty())
        return uids;
    QPointer<QmManagedObjectContext> guard(moc);
    // What the step sets registers its own reverse, which becomes the redo.
    undo->registerUndo(moc, [guard, made] {
        if (!guard)
            return;
        for (const QString &uid : made)
            if (BaseSchema *record = BaseSchema::qmGetRecord(guard, uid))
                record->setQmIsDeleted(true);
    });
    return uids;
}
