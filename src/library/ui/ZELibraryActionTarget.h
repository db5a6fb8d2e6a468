#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;
class QmDebouncer;
class ZEBelvoraLibrary;

// The library's own commands, the last target of the action router (the "document"): sync, full
// rebuild, integrity check, a new document, emptying the trash, help pages, adding a search term,
// print, and the library-wide search text and document count the screens follow.
//
// One per library, a child of the library object (so it lives exactly as long). Commands that need
// the database are disabled while the library is not ready (validateAction); import, export,
// report and GrandTotal commands have no taker here until their modules exist, so they stay
// disabled; the import command waits for an import module that imports files.
//
// Thread: GUI thread.
class ZELibraryActionTarget : public QObject
{
    Q_OBJECT
public:
    // The actions object of a library (made on first use); null for null or a non-library.
    static ZELibraryActionTarget *forLibrary(ZEBelvoraLibrary *library);
    static ZELibraryActionTarget *forLibraryObject(QObject *library);
    ~ZELibraryActionTarget() override;

    ZEBelvoraLibrary *library() const;

    // The library-wide search text; a change posts qm_didChangeSearchString once 0.1 s have passed
    // without a further change. Setting the same text does nothing.
    QString searchString() const { return m_searchString; }
    void setSearchString(const QString &text);
    // Documents neither deleted nor archived, as of the last handleDocumentsCount.
    qint64 count() const { return m_count; }

    // The library's gating: false for the commands that need a ready library while it is not.
    Q_INVOKABLE bool validateAction(const QByteArray &action) const;

    Q_INVOKABLE void doSync(QObject *sender);
    Q_INVOKABLE void doSyncFull(QObject *sender);
    Q_INVOKABLE void doVerifyLibrary(QObject *sender);
    // An empty document ("via" menu, dated now), saved; qm_shouldSelectDocumentByUID with its uid.
    Q_INVOKABLE void doNewEntry(QObject *sender);
    // Asks, then marks every document in the trash deleted and saves.
    Q_INVOKABLE void doTrashDeletePermanentlyAll(QObject *sender);
    Q_INVOKABLE void doSearch(QObject *sender);
    Q_INVOKABLE void doSearchHelp(QObject *sender);
    Q_INVOKABLE void doOpenImportHelpPage(QObject *sender);
    // The sender's "searchTerm" property (or its QAction data) appended after one space.
    Q_INVOKABLE void doAddSearchTerm(QObject *sender);
    Q_INVOKABLE void handleDocumentsCount(QObject *sender);
    // The file dialog for files to import, several at once (the desktop's own dialog where there
    // is one; in Qt's own dialog folders may be chosen among them); the choice goes to the import
    // module as one manual session. doImportFolder: the folder dialog, for one folder.
    Q_INVOKABLE void doImport(QObject *sender);
    Q_INVOKABLE void doImportFolder(QObject *sender);
    // Imports what the clipboard holds (documents of this program, files, PDF data, web addresses).
    Q_INVOKABLE void paste(QObject *sender);
    // What doImport() asks the user; replaceable for tests. Answers the chosen addresses, or none.
    using ImportChooser = std::function<QList<QUrl>(QWidget *window)>;
    static void setImportChooser(ImportChooser chooser);
    static QList<QUrl> chooseImportUrls(QWidget *window);
    static QList<QUrl> chooseImportFolder(QWidget *window);
    // Hands "doPrint" to the window's chain (the document list prints); logs when none takes it.
    Q_INVOKABLE void printDocument(QObject *sender);

Q_SIGNALS:
    void searchStringChanged(const QString &text);
    void countChanged(qint64 count);

private:
    explicit ZELibraryActionTarget(ZEBelvoraLibrary *library);
    void importChosen(QObject *sender, bool folder);
    ZEBelvoraLibrary *m_library;
    QString m_searchString;
    qint64 m_count = 0;
    std::unique_ptr<QmDebouncer> m_searchDebouncer;
};
