#include "export/ZEExport.h"

#include "assets/DocumentAssets.h"
#include "assets/PromisedFileNames.h"
#include "assets/QmAssetLoader.h"
#include "exchange/DocumentJSON.h"
#include "exchange/DocumentJSONWriter.h"
#include "export/ColumnConfig.h"
#include "export/ExportTexts.h"
#include "export/ZEExportDATEV.h"
#include "foundation/Decimal.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "foundation/ZENumberFormat.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/zip/QmZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace
{

QString shortDate(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

QString cleanAbsolute(const QString &path)
{
    const QFileInfo info(path);
    // Resolve links in the longest part that exists, so "/home/u/link/lib" meets "/data/lib".
    QString existing = info.absoluteFilePath();
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo e(existing);
        rest = rest.isEmpty() ? e.fileName() : e.fileName() + QLatin1Char('/') + rest;
        const QString parent = e.absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    return QDir::cleanPath(rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest);
}

bool writeAtomic(const QString &path, const QByteArray &data, QString *problem)
{
    try {
        qmWriteFileAtomic(path, data);
        return true;
    } catch (const QmError &e) {
        if (problem)
            *problem = e.message();
        return false;
    }
}

void removeAll(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        qmRemoveFolder(path);
    else
        QFile::remove(path);
}

} // namespace

ZEExport::ZEExport(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
    formattedPdfWriter = [this](const QList<DocumentSchema *> &documents, const QString &path, bool duplex) {
        LocalSchema *local = settings();
        const bool placeholder = local && local->boolValue(QStringLiteral("lExportCreatePlaceholderPDF"));
        QString problem;
        if (formattedPDF(documents, duplex, true, placeholder, path, &problem))
            return QString();
        return problem.isEmpty() ? QStringLiteral("the formatted PDF could not be written") : problem;
    };
    joinedPdfWriter = [](const QList<QByteArray> &items, const QString &path, bool duplex) {
        return writeJoinedPDF(path, items, duplex);
    };
    datevWriter = [](const QList<DocumentSchema *> &documents, const QString &path) {
        return ZEExportDATEV::exportDATEVForPositions(documents, path).problem;
    };
    xlsxWriter = [this](const QList<DocumentSchema *> &documents, const QString &path) {
        LocalSchema *local = settings();
        return exportXLS(documents, path, local && local->boolValue(QStringLiteral("lExportXLSGrouped")));
    };
}

ZEExport *ZEExport::of(const ZEBelvoraLibrary &library)
{
    return dynamic_cast<ZEExport *>(library.exporter());
}

LocalSchema *ZEExport::settings() const
{
    const auto library = m_library.lock();
    if (!library || !library->moc())
        return nullptr;
    return LocalSchema::qmSingleton(library->moc());
}

QVariantList ZEExport::exportColumns() const
{
    if (LocalSchema *local = settings()) {
        const QVariant stored = local->qmExportColumns();
        if (stored.typeId() == QMetaType::QVariantList) {
            const QVariantList list = stored.toList();
            const bool allMaps = std::all_of(list.begin(), list.end(),
                [](const QVariant &v) { return v.typeId() == QMetaType::QVariantMap; });
            if (!list.isEmpty() && allMaps)
                return list;
        }
    }
    const auto library = m_library.lock();
    QVariantList result;
    for (const ColumnConfig &c : ColumnsConfigViewModel::defaultTable(library.get()))
        result.append(c.dictionaryValue());
    return result;
}

QStringList ZEExport::exportHeaderTitles() const
{
    QStringList titles;
    for (const QVariant &entry : exportColumns()) {
        const QVariantMap column = entry.toMap();
        const QVariant hidden = column.value(QStringLiteral("hidden"));
        if (hidden.typeId() == QMetaType::Bool && hidden.toBool())
            continue;
        const QVariant title = column.value(QStringLiteral("title"));
        if (title.typeId() == QMetaType::QString)
            titles.append(title.toString());
    }
    return titles;
}

std::optional<ZEExport::RowModel> ZEExport::rowModel() const
{
    LocalSchema *local = settings();
    if (!local)
        return std::nullopt;
    const QVariantList columns = exportColumns();
    if (columns.isEmpty())
        return std::nullopt;
    RowModel model;
    model.sign = local->boolValue(QStringLiteral("lExportSign"));
    for (const QVariant &entry : columns) {
        const QVariantMap column = entry.toMap();
        const QVariant hidden = column.value(QStringLiteral("hidden"));
        if (hidden.typeId() == QMetaType::Bool && hidden.toBool())
            continue;
        const QVariant id = column.value(QStringLiteral("id"));
        if (id.typeId() == QMetaType::QString) {
            model.ids.append(id.toString());
            model.keys.append(ColumnsConfigExportHelper::keyOf(model.ids.last()));
        }
    }
    return model;
}

void ZEExport::rowCells(RowModel &model, const DocumentSchema &document, QList<ColumnCell> &cells) const
{
    if (!model.ratesRead) {
        model.rates = ColumnsConfigExportHelper::ratesOf(document);
        model.ratesRead = true;
    }
    cells.resize(model.ids.size());
    for (qsizetype i = 0; i < model.ids.size(); ++i) {
        ColumnCell &cell = cells[i];
        model.reader.read(document, model.keys.at(i), model.ids.at(i), model.sign, model.rates, cell);
        if (cell.kind == ColumnCell::Kind::date) {
            const QString text = shortDate(cell.date);
            cell.kind = text.isEmpty() ? ColumnCell::Kind::none : ColumnCell::Kind::text;
            cell.text = text;
        }
    }
}

QVariantList ZEExport::rowValues(RowModel &model, const DocumentSchema &document) const
{
    QList<ColumnCell> cells;
    rowCells(model, document, cells);
    QVariantList row;
    row.reserve(cells.size());
    for (const ColumnCell &cell : cells)
        row.append(cell.variant().value_or(QVariant::fromValue(nullptr)));
    return row;
}

std::optional<QVariantList> ZEExport::exportRowValues(const DocumentSchema &document) const
{
    auto model = rowModel();
    if (!model)
        return std::nullopt;
    return rowValues(*model, document);
}

QString ZEExport::csvCellText(const QVariant &value)
{
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::Nullptr)
        return {};
    if (value.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = value.value<Decimal>();
        return d.isNaN() ? QString() : qmAmountDisplayString(d);
    }
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return shortDate(value.toDateTime());
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        const QString text = QString::fromUtf8(bytes);
        return text.toUtf8() == bytes ? text : QString();
    }
    case QMetaType::QUrl:
        return value.toUrl().toString();
    default:
        return vel::toString(value);
    }
}

namespace
{
QByteArray csvLine(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (QString cell : cells)
        quoted.append(
            QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"'));
    return (quoted.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8();
}
} // namespace

namespace
{
// A file written in parts under a temporary name beside it and put in its place when complete, so
// that a large export never holds the whole file; an existing file keeps its permissions.
class PartsFile
{
public:
    explicit PartsFile(const QString &path)
        : m_file(QFileInfo(path).isSymLink() && QFileInfo(path).exists() ? QFileInfo(path).canonicalFilePath()
                                                                         : path)
    {
        m_ok = m_file.open(QIODevice::WriteOnly);
    }
    void write(QByteArray &part)
    {
        if (m_ok && m_file.write(part) != part.size())
            m_ok = false;
        part.clear();
    }
    bool commit(QString *reason)
    {
        if (m_ok && m_file.commit())
            return true;
        *reason = m_file.errorString();
        m_file.cancelWriting();
        return false;
    }

private:
    QSaveFile m_file;
    bool m_ok = false;
};
constexpr qsizetype kCsvPart = 1 << 20;
constexpr qsizetype kCsvBatch = 2000;
} // namespace

void ZEExport::appendCsvRow(RowModel &model, const DocumentSchema &document, QByteArray &out) const
{
    QStringList cells;
    for (const QVariant &value : rowValues(model, document))
        cells.append(csvCellText(value));
    out += csvLine(cells);
}

bool ZEExport::writeCSV(
    const QString &path, const std::function<bool(RowModel &, PartWriter &)> &rows, QString *problem) const
{
    PartsFile file(path);
    QByteArray header("\xEF\xBB\xBF");
    header += csvLine(exportHeaderTitles());
    file.write(header);
    PartWriter write = [&](QByteArray &bytes, bool force) {
        if (force || bytes.size() >= kCsvPart)
            file.write(bytes);
    };
    bool read = true;
    if (auto model = rowModel())
        read = rows(*model, write);
    QString reason;
    if (!read)
        reason = QStringLiteral("the documents could not be read");
    else if (file.commit(&reason))
        return true;
    qmLog().userWarn(QStringLiteral("#export Export: Failed to write CSV file: %1").arg(reason));
    if (problem)
        *problem = reason;
    return false;
}

bool ZEExport::exportCSV(
    const QList<DocumentSchema *> &documents, const QString &path, QString *problem) const
{
    return writeCSV(
        path,
        [&](RowModel &model, PartWriter &write) {
            QByteArray part;
            for (const DocumentSchema *document : documents) {
                appendCsvRow(model, *document, part);
                write(part, false);
            }
            write(part, true);
            return true;
        },
        problem);
}

bool ZEExport::exportCSV(const QStringList &uids, const QString &path, QString *problem) const
{
    const auto library = m_library.lock();
    if (!library || !library->moc()) {
        if (problem)
            *problem = QStringLiteral("no library");
        return false;
    }
    // Documents with unsaved changes are read where they were changed: the file holds what is shown.
    QmManagedObjectContext *main = library->moc();
    QHash<QString, const DocumentSchema *> changed;
    for (const QList<QmManagedObject *> &objects : { main->insertedObjects(), main->updatedObjects() })
        for (QmManagedObject *object : objects)
            if (const auto *document = dynamic_cast<const DocumentSchema *>(object))
                changed.insert(document->uid(), document);
    return writeCSV(
        path,
        [&](RowModel &model, PartWriter &write) {
            // A batch at a time in a context of its own, let go before the next: the documents hold
            // their recognised text, and a whole library of them would not fit.
            ZEPrivateManagedObjectContext batch(main);
            QByteArray part;
            for (qsizetype i = 0; i < uids.size(); i += kCsvBatch) {
                batch.performAndWait([&] {
                    const QStringList some = uids.mid(i, kCsvBatch);
                    QHash<QString, const DocumentSchema *> read;
                    for (const DocumentSchema *document : qmGetRecords<DocumentSchema>(&batch, some))
                        read.insert(document->uid(), document);
                    for (const QString &uid : some) {
                        const DocumentSchema *document = changed.value(uid);
                        if (document && (document->isDeleted() || document->qmIsDeleted()))
                            continue;
                        if (!document)
                            document = read.value(uid);
                        if (document)
                            appendCsvRow(model, *document, part);
                    }
                    // The reader remembers the last document by its address.
                    model.reader = ColumnValueReader();
                    batch.reset();
                });
                write(part, false);
            }
            write(part, true);
            return true;
        },
        problem);
}

bool ZEExport::exportJSON(
    const QList<DocumentSchema *> &documents, const QString &path, QString *problem) const
{
    QVariantList records;
    // The document JSON record without the library's server and store: a file handed on keeps
    // neither a per-run server token nor a path into the library.
    // Nor the library's own asset references, which name nothing outside it.
    for (const DocumentSchema *document : documents) {
        QVariantMap record = qmDocumentJSONRecord(*document, nullptr);
        record.remove(DocumentJSONKey::assetUrl);
        record.remove(DocumentJSONKey::assetUrlOriginal);
        records.append(record);
    }
    QString reason;
    if (writeAtomic(path, qmJSONString(records), &reason))
        return true;
    qmLog().userWarn(QStringLiteral("#export Export: Error exporting JSON: %1").arg(reason));
    if (problem)
        *problem = reason;
    return false;
}

QStringList ZEExport::protectedFolders() const
{
    QStringList folders;
    if (const auto library = m_library.lock())
        if (library->fileURL().isLocalFile())
            folders.append(cleanAbsolute(library->fileURL().toLocalFile()));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty())
        folders.append(cleanAbsolute(data));
    return folders;
}

bool qmPathTouchesFolders(const QString &path, const QStringList &folders)
{
    const QString p = cleanAbsolute(path);
    for (const QString &f : folders) {
        const QString folder = cleanAbsolute(f);
        if (p == folder || p.startsWith(folder + QLatin1Char('/')) || folder.startsWith(p + QLatin1Char('/'))
            || p == QLatin1String("/"))
            return true;
    }
    return false;
}
