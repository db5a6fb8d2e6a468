#pragma once

#include "foundation/QmOperationQueue.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class SFPrintDocument;

// The window shown while print and save requests wait for the pages and run: an animated
// indicator that becomes a page count while the PDF is made, and Cancel (also Escape), which
// cancels every queued and running request and closes the window. GUI thread.
class SFPrintDocumentBusyWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit SFPrintDocumentBusyWindowController(QmOperationQueue *queue, QWidget *parent = nullptr);
    // Determinate progress (pages done of total).
    void setProgress(int done, int total);
    QProgressBar *indicator() const { return m_indicator; }

public Q_SLOTS:
    void cancelOperation();

protected:
    void reject() override { cancelOperation(); }

private:
    QmOperationQueue *m_queue;
    QLabel *m_label;
    QProgressBar *m_indicator;
};

// Prints the document's pages: on the GUI thread, the print dialog starts with the first
// section's paper (landscape when the first page is wider than high), then the pages are drawn.
class SFPrintKitPrintOperation : public QmOperation
{
public:
    explicit SFPrintKitPrintOperation(SFPrintDocument *document)
        : m_document(document)
    {
    }
    void main() override;

protected:
    SFPrintDocument *m_document; // outlives the operation: the document waits for its queue
};

// Writes the pages as one PDF file, atomically; a cancelled save writes nothing.
class SFPrintKitSaveOperation : public SFPrintKitPrintOperation
{
public:
    SFPrintKitSaveOperation(SFPrintDocument *document, QString path)
        : SFPrintKitPrintOperation(document)
        , m_path(std::move(path))
    {
    }
    void main() override;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};
