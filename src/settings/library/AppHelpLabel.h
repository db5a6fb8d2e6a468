#pragma once

#include <QFormLayout>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

// The icon of a system symbol name of the design ("gearshape", "folder", "trash" ...): the
// matching freedesktop theme icon, else a standard icon of the style.
QIcon qmSymbolIcon(const QString &symbol);

// The link of a settings row or section title: the text, then a help symbol; a click opens the
// address (the help page at an anchor) in the default browser. While the pointer is over it
// (and it lights up), text and symbol take the accent colour and the symbol is fully opaque;
// otherwise the symbol is drawn at 25 %. A section title without a topic of its own shows no
// symbol and never lights up, but still opens its address. GUI thread.
class AppHelpLabel : public QWidget
{
    Q_OBJECT
public:
    AppHelpLabel(const QString &text, const QUrl &url, QWidget *parent = nullptr, bool showsSymbol = true,
        bool semibold = false);

    QUrl url() const { return m_url; }
    QString text() const;
    bool isHovering() const { return m_hovering; }
    bool showsSymbol() const { return m_symbol != nullptr; }
    // The symbol's opacity as drawn (0.25 or 1).
    qreal symbolOpacity() const;
    // How addresses are opened (QDesktopServices by default; tests replace it).
    static void setOpenURLHandler(std::function<void(const QUrl &)> handler);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHovering(bool hovering);
    QUrl m_url;
    QLabel *m_text;
    QLabel *m_symbol = nullptr;
    bool m_hovering = false;
};

// A form section whose title is a help link: to the help page's own topic when `hasSection`
// (symbol shown, lights up), else to the help page alone. Rows are help-labelled controls.
class AppHelpSection : public QWidget
{
    Q_OBJECT
public:
    // `titleKey` is localised here; `anchor` empty links to the help page without an anchor.
    AppHelpSection(const QString &titleKey, const QString &anchor, bool hasSection, QWidget *parent = nullptr);

    AppHelpLabel *header() const { return m_header; }
    QFormLayout *form() const { return m_form; }
    // A row: the localised `labelKey` linked to the help page at `anchor`, then the control.
    AppHelpLabel *addRow(const QString &labelKey, const QString &anchor, QWidget *control);
    // A widget across both columns.
    void addWidget(QWidget *widget);

private:
    AppHelpLabel *m_header;
    QFormLayout *m_form;
};
