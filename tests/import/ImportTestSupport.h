#pragma once

#include "SyncHarness.h"
#include "TestSupport.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmInterop.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

// Alerts shown by the code under test.
class RecordingAlerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override
    {
        alerts.append({ message, informative });
    }
    bool confirm(const QString &, const QString &) override { return false; }
    void showError(const QString &message) override { alerts.append({ message, QString() }); }
    QList<std::pair<QString, QString>> alerts;
};

// A one-page PDF whose text makes its bytes unique. The writer stamps the current second into it:
// the same text gives the same bytes only within one second.
inline QByteArray makePdf(const QString &text)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(text);
        QPainter painter(&writer);
        // Enough letters that the import takes it for a PDF with text, not a scan to recognise.
        painter.drawText(100, 100, QStringLiteral("Receipt of the shop ") + text);
    }
    return buffer.data();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The files the import journals below a support folder keep for imports cut off by the program's end.
inline QStringList keptFiles(const QString &support)
{
    QStringList out;
    QDirIterator it(support, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString path = it.next(); path.contains(QLatin1String(".imports-in-progress.files/")))
            out.append(path);
    return out;
}

// An open library whose import module is the import pipeline.
class ImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallImportModule();
        alerts = std::make_shared<RecordingAlerts>();
        qmSetAlertPresenter(alerts);
        libraryPath = tmp.filePath("Books.belvora");
        createLibrary(libraryPath, password);
        device = SimDevice::make("import", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open(password));
        importer = dynamic_cast<ZEImport *>(device->library()->importModule());
        ASSERT_NE(importer, nullptr);
        files = tmp.filePath("in");
        QDir().mkpath(files);
    }
    void TearDown() override
    {
        device->close();
        qmSetAlertPresenter(nullptr);
    }

    QList<DocumentSchema *> documents() const
    {
        return qmFetchRecords<DocumentSchema>(device->context(), qmActivePredicate(QmPredicate()), {});
    }
    bool waitForQueue(int milliseconds = 30000)
    {
        return testsupport::waitUntil([&] { return importer->importQueue().operationCount() == 0; }, milliseconds);
    }
    // Opens the library again and waits for the imports its start takes up: the titles of its
    // documents, each checked to be finished and to have its file.
    QStringList titlesAtTheNextOpen()
    {
        QStringList titles;
        if (!device->open(password))
            return { QStringLiteral("(the library did not open)") };
        importer = dynamic_cast<ZEImport *>(device->library()->importModule());
        if (!importer || !waitForQueue())
            return { QStringLiteral("(its imports did not end)") };
        for (DocumentSchema *doc : documents()) {
            titles << doc->title();
            EXPECT_FALSE(doc->busy()) << doc->title().toStdString();
            EXPECT_TRUE(qmAssetData(*doc).has_value()) << "a document without its file";
        }
        return titles;
    }

    testsupport::TempFolder tmp;
    std::optional<QString> password; // the library's, set by a subclass before SetUp
    QString libraryPath;
    QString files;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<RecordingAlerts> alerts;
    ZEImport *importer = nullptr;
};
