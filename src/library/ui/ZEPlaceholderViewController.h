#pragma once

#include "uikit/QmViewController.h"

class QLabel;
class QPushButton;

// The empty state of the library window's main area and of the document list's side pane: a
// headline, a second line and a link to the help page on importing for a library without
// documents; a view of a library with documents that shows none (the trash, a filter, a search)
// says so instead. GUI thread.
class ZEPlaceholderViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEPlaceholderViewController(QWidget *parent = nullptr, QObject *library = nullptr);

    QLabel *textField() const { return m_text; }
    QLabel *sublineTextField() const { return m_subline; }
    QPushButton *helpButton() const { return m_help; }
    // True (the default): the library has no documents yet; false: only this view is empty.
    void setLibraryEmpty(bool empty);
    // The help page's import section (helpURL("import")).
    static QUrl helpPageUrl();

    // Opens the help page with the desktop's browser; the sender is ignored.
    Q_INVOKABLE void doOpenHelpPage(QObject *sender);

private:
    QLabel *m_text;
    QLabel *m_subline;
    QPushButton *m_help;
};
