#include "export/ExportTexts.h"

#include "foundation/VelKit.h"

QString qmExportText(ExportText text)
{
    const auto pick = [](const char *key, const char *english) {
        const QString t = vel::lc(QString::fromLatin1(key));
        return t.isNull() ? QString::fromLatin1(english) : t;
    };
    switch (text) {
    case ExportText::doctypeDocument:
        return pick("export.doctype.document", "Document");
    case ExportText::doctypeCredit:
        return pick("export.doctype.credit", "Income");
    case ExportText::doctypeDebit:
        return pick("export.doctype.debit", "Expense");
    case ExportText::fileNameDocuments:
        return pick("export.fileNameDocuments", "Documents");
    case ExportText::fileNameOriginals:
        return pick("export.fileNameOriginals", "Originals");
    case ExportText::unassigned:
        return pick("Unassigned", "Unassigned");
    }
    return {};
}
