// Text typed into the list's search field, and predicate texts of saved filters: each becomes a
// predicate over the documents of an open library. Its fetch must not fail, must find through the
// text index what a scan of the rows finds and what the in-memory evaluation says, and a document
// whose notes hold the text must be found by CONTAINS of that text.
#include "FuzzDriver.h"

#include "SyncHarness.h"
#include "list/SearchPredicateBuilder.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace
{

const QString kDocument = QStringLiteral("DocumentSchema");

// A library of a few documents with texts, amounts, a contact, a category and tags.
struct Library {
    QTemporaryDir folder;
    std::shared_ptr<SimDevice> device;
    QmManagedObject *probe = nullptr;
    Library()
    {
        const QString path = folder.filePath(QStringLiteral("Fuzz.belvora"));
        createLibrary(path);
        device = SimDevice::make(QStringLiteral("fuzz"), QUrl::fromLocalFile(path + QLatin1Char('/')),
            folder.filePath(QStringLiteral("support")));
        if (!device->open())
            std::abort();
        QmManagedObjectContext *moc = device->context();
        QmManagedObject *contact = moc->insertObject(QStringLiteral("ContactSchema"));
        contact->setValue(QStringLiteral("title"), QString::fromUtf8("Müller \"Bau\" GmbH"));
        QmManagedObject *category = moc->insertObject(QStringLiteral("CategorySchema"));
        category->setValue(QStringLiteral("title"), QStringLiteral("Travel: rail*"));
        QmManagedObject *tag = moc->insertObject(QStringLiteral("TagSchema"));
        tag->setValue(QStringLiteral("title"), QStringLiteral("NEAR(x)"));
        const struct {
            const char *title, *content, *notes;
            const char *gross;
            bool credit;
        } docs[] = {
            { "Rechnung 2023-11", "Rechnung Müller GmbH, München 12,50 EUR", "paid", "12.50", false },
            { "Invoice \"x\"", "say \"hello\" AND NEAR(x y) * col:umn", "-minus +plus", "100", true },
            { "Straße", "STRASSE und Straße ǅ ﬁ İ", nullptr, "0", false },
            { "emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 here t_content : x", "{t_title} : \"y\"", "-5",
                false },
        };
        for (const auto &d : docs) {
            DocumentSchema *doc = DocumentSchema::qmNewDocument(moc);
            doc->setValue(QStringLiteral("title"), QString::fromUtf8(d.title));
            doc->setValue(QStringLiteral("content"), QString::fromUtf8(d.content));
            if (d.notes)
                doc->setValue(QStringLiteral("notes"), QString::fromUtf8(d.notes));
            doc->setValue(QStringLiteral("gross"),
                QVariant::fromValue(Decimal::fromString(QString::fromLatin1(d.gross))));
            doc->setValue(QStringLiteral("credit"), d.credit);
            doc->setValue(QStringLiteral("contact"), contact->value(QStringLiteral("uid")));
            doc->setValue(QStringLiteral("category"), category->value(QStringLiteral("uid")));
            doc->setValue(QStringLiteral("tagsJson"),
                QStringLiteral("{\"%1\":true}").arg(tag->value(QStringLiteral("uid")).toString()));
        }
        probe = DocumentSchema::qmNewDocument(moc);
        if (!moc->qmSaveAndHandleError())
            std::abort();
    }
    ~Library() { device->close(); }
};

// A predicate for a message: long ones cut.
QByteArray shown(const QmPredicate &p)
{
    return p.description().left(400).toUtf8();
}

QSet<QString> uids(QmManagedObjectContext *moc, const QmPredicate &p, bool usesTextIndex)
{
    QmFetchRequest request(kDocument, p);
    request.usesTextIndex = usesTextIndex;
    QString error;
    QSet<QString> out;
    for (const QVariantList &row : moc->fetchStoredValues(request, { QStringLiteral("uid") }, &error))
        out << row.value(0).toString();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "fetch of %s failed: %s\n", shown(p).constData(), qPrintable(error));
        std::abort();
    }
    return out;
}

void check(QmManagedObjectContext *moc, const QmPredicate &p)
{
    const QSet<QString> indexed = uids(moc, p, true);
    if (indexed != uids(moc, p, false)) {
        std::fprintf(stderr, "index and scan differ on %s\n", shown(p).constData());
        std::abort();
    }
    QSet<QString> memory;
    for (QmManagedObject *o : moc->fetch(QmFetchRequest(kDocument)))
        if (p.evaluate(o))
            memory << o->value(QStringLiteral("uid")).toString();
    if (indexed != memory) {
        std::fprintf(stderr, "SQL and memory differ on %s\n", shown(p).constData());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Never ended at exit: closing writes files through buffers of this thread, gone by then.
    static Library *library = new Library;
    QmManagedObjectContext *moc = library->device->context();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto p = SearchPredicateBuilder(moc).predicate(text))
        check(moc, *p);
    if (const auto p = SearchPredicateBuilder(nullptr).predicate(text))
        check(moc, *p);
    if (const auto p = QmPredicate::fromCanonicalText(text)) {
        const auto again = QmPredicate::fromCanonicalText(p->canonicalText());
        if (!again) {
            std::fprintf(stderr, "canonical text does not read back: %s\n", qPrintable(p->canonicalText()));
            std::abort();
        }
        // Key paths and values are checked only when compiled: what the documents lack fails as it
        // should; what compiles must agree with the evaluation.
        QString error;
        QmFetchRequest request(kDocument, *p);
        (void)moc->fetchStoredValues(request, { QStringLiteral("uid") }, &error);
        if (error.isEmpty())
            check(moc, *p);
    }

    // A document whose notes hold the text is found by it, through the index and without. The text
    // index holds a stored text only up to its first NUL, so such notes are not stored here.
    if (text.isEmpty() || text.contains(QChar(0)))
        return 0;
    library->probe->setValue(QStringLiteral("notes"), QStringLiteral("<") + text + QStringLiteral(">"));
    if (!moc->qmSaveAndHandleError())
        std::abort();
    const QString probe = library->probe->value(QStringLiteral("uid")).toString();
    for (int options : { int(QmPredicate::NoOption), int(QmPredicate::CaseDiacriticInsensitive) }) {
        const QmPredicate p = QmKey("notes").contains(text, options);
        check(moc, p);
        if (!uids(moc, p, true).contains(probe)) {
            std::fprintf(stderr, "notes holding the text are not found by it\n");
            std::abort();
        }
    }
    return 0;
}
