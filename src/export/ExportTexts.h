#pragma once

#include <QString>

// The localisation keys of the export core with their English texts, used when no translation
// is loaded (the bare key would otherwise land in files and folder names).
enum class ExportText {
    doctypeDocument, // "export.doctype.document"
    doctypeCredit, // "export.doctype.credit"
    doctypeDebit, // "export.doctype.debit"
    fileNameDocuments, // "export.fileNameDocuments": the PDF sub-folder
    fileNameOriginals, // "export.fileNameOriginals": the originals sub-folder
    unassigned, // "Unassigned": the worksheet of documents without a category
};

QString qmExportText(ExportText text);
