#pragma once

#include "uikit/QmViewController.h"

class QLabel;

// The empty state of the library window's main area and of the document list's side pane: a
// headline, a second line and a link to the help page on importing. The same texts serve every
// empty state. GUI thread.
class ZEPlaceholderViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit ZEPlaceholderViewController(QWidget *parent = nullptr, QObject *library = nullptr);

    QLabel *textField() const { return m_text; }
    QLabel *sublineTextField() const { return m_subline; }
    // The help page's import section (helpURL("import")).
    static QUrl helpPageUrl();

    // Opens the help page with the desktop's browser; the sender is ignored.
    Q_INVOKABLE void doOpenHelpPage(QObject *sender);

private:
    QLabel *m_text;
    QLabel *m_subline;
};
